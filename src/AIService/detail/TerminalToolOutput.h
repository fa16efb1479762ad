// A tool's output read from the pseudo-terminal session it runs in.
#pragma once

#include <memory>
#include <optional>

#include "AIService/ToolRunning.h"
#include "TerminalService/PTYSession.h"

namespace qv::ai::detail {

// The terminal's output chunks from one subscription, taken when first pulled; secret prompts and
// link requests are not the tool's output.
class TerminalToolOutput final : public ToolOutput {
 public:
  TerminalToolOutput(std::shared_ptr<terminal::PTYSession> session, std::optional<std::uint64_t> from)
      : session_(std::move(session)), from_(from) {}

  ~TerminalToolOutput() override {
    if (!stream_) return;
    auto leave = [session = session_, id = stream_->id()](concurrency::CancelToken) -> concurrency::Async<void> {
      co_await session->unsubscribe(id);
    };
    concurrency::spawn(session_->generalExecutor(), std::move(leave));
  }

  concurrency::Async<std::optional<domain::TerminalOutputChunk>> next(concurrency::CancelToken token) override {
    if (!stream_) {
      // The terminal replays what follows `after`: one before the chunk asked for.
      std::optional<std::uint64_t> after;
      if (from_ && *from_ > 0) after = *from_ - 1;
      stream_ = co_await session_->subscribe(after, nullptr, false, false);
    }
    for (;;) {
      auto element = co_await stream_->next(token);
      if (!element) co_return std::nullopt;
      if (const auto* chunk = domain::chunk(*element)) co_return *chunk;
    }
  }

 private:
  std::shared_ptr<terminal::PTYSession> session_;
  std::optional<std::uint64_t> from_;
  std::shared_ptr<terminal::TerminalElementStream> stream_;
};

}  // namespace qv::ai::detail
