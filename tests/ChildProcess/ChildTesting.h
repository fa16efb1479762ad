// Shared pieces of the child-process tests: an output collector and a shell plan.
#pragma once

#include <asio/io_context.hpp>

#include <map>
#include <mutex>
#include <string>

#include "ChildProcess/ChildProcessPlan.h"
#include "ChildProcess/OutputEndLatch.h"
#include "support/Harness.h"

namespace qv::childprocess::testing {

// Collects a child's output per stream; `marker` opens `sawMarker` once standard output holds it.
class CollectingReceiver final : public ChildOutputReceiving {
 public:
  explicit CollectingReceiver(std::string marker = "") : marker_(std::move(marker)) {}

  concurrency::Async<void> receive(Bytes chunk, domain::LogStream stream) override {
    bool opened = false;
    {
      std::lock_guard lock(mutex_);
      auto& text = texts_[stream];
      text.append(chunk.asText());
      ++chunks_;
      if (!marker_.empty() && !sawMarker_ && stream == domain::LogStream::output &&
          text.find(marker_) != std::string::npos)
        sawMarker_ = opened = true;
    }
    if (opened) markerLatch->markEnded();
    co_return;
  }

  std::string text(domain::LogStream stream) const {
    std::lock_guard lock(mutex_);
    auto found = texts_.find(stream);
    return found == texts_.end() ? std::string() : found->second;
  }

  std::shared_ptr<OutputEndLatch> markerLatch = std::make_shared<OutputEndLatch>(1);

 private:
  mutable std::mutex mutex_;
  std::string marker_;
  bool sawMarker_ = false;
  std::size_t chunks_ = 0;
  std::map<domain::LogStream, std::string> texts_;
};

inline ChildProcessPlan shell(std::string script) {
  return ChildProcessPlan{"/bin/sh", {"-c", std::move(script)}, "/", {}};
}

}  // namespace qv::childprocess::testing
