// An in-memory signalling channel for tests: the test feeds its inbound bytes and reads the frames sent on
// it; `answer` may reply at once. And a transport that hands out such channels per host.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "RendezvousClient/SignalingChannel.h"
#include "RendezvousClient/SignalingFrame.h"

namespace qv::rendezvous::testing {

class FakeChannel final : public SignalingChannel {
 public:
  using Answer = std::function<void(FakeChannel&, const SignalingFrame&)>;

  explicit FakeChannel(Answer answer = nullptr) : answer(std::move(answer)) {
    auto [stream, continuation] = concurrency::AsyncStream<qv::Bytes>::makeStream();
    inbound_.emplace(std::move(stream));
    feed_.emplace(std::move(continuation));
  }

  concurrency::AsyncStream<qv::Bytes>& inbound() override { return *inbound_; }

  concurrency::Async<std::expected<void, SignalingChannelFailure>> send(qv::Bytes bytes) override {
    const auto frame = SignalingFrame::decode(bytes, 1 << 24);
    EXPECT_TRUE(frame && *frame);
    {
      std::lock_guard lock(mutex_);
      sent_.push_back((*frame)->frame);
    }
    if (answer) answer(*this, (*frame)->frame);
    co_return std::expected<void, SignalingChannelFailure>{};
  }

  void close() override {
    ++closes;
    feed_->finish();
  }

  void deliver(const qv::Bytes& bytes) const { feed_->yield(bytes); }
  void deliver(const SignalingFrame& frame) const { feed_->yield(frame.encoded()); }
  std::vector<SignalingFrame> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

  Answer answer;
  std::atomic<int> closes = 0;

 private:
  mutable std::mutex mutex_;
  std::vector<SignalingFrame> sent_;
  std::optional<concurrency::AsyncStream<qv::Bytes>> inbound_;
  std::optional<concurrency::AsyncStream<qv::Bytes>::Continuation> feed_;
};

inline SignalingFrame answerTo(const SignalingFrame& request, SignalingOperation operation,
                               std::string payload) {
  return SignalingFrame{1, operation, true, request.transaction, qv::Bytes::fromText(payload)};
}

// The version text of the protocol this agent speaks, as a node's hello states it.
inline const std::string currentVersion = R"({"major":1,"minor":11})";

// A hello answer of the given version text, with `extra` keys appended and the given frame limit.
inline std::string helloAnswer(std::string version, std::string extra = "", int maxFrame = 16384) {
  return R"({"version":)" + version + R"(,"limits":{"maxCandidates":8,"maxFrame":)" +
         std::to_string(maxFrame) +
         R"(,"maxSignalBody":8192,"presenceTTL":120000},"reflect":[],"roles":["signaling"])" + extra + "}";
}

// Hands out fake channels: a host listed in `refused` fails to connect; any other gets a channel that
// answers the hello with `hellos[host]` (silent when the host has none) and the operations in `answers`
// with their frames (per host where `hostAnswers` says so).
class FakeTransport final : public SignalingTransport {
 public:
  using SignalingTransport::channel;
  concurrency::Async<ChannelResult> channel(const domain::RendezvousEndpoint&,
                                            const domain::RendezvousEntryPoint& entryPoint) override {
    std::lock_guard lock(mutex);
    dialled.push_back(entryPoint);
    if (refused.contains(entryPoint.host))
      co_return std::unexpected(
          SignalingChannelFailure{SignalingChannelFailure::Kind::connectFailed, "refused"});
    FakeChannel::Answer answer;
    if (const auto found = hellos.find(entryPoint.host); found != hellos.end()) {
      auto own = answers;
      if (const auto special = hostAnswers.find(entryPoint.host); special != hostAnswers.end())
        for (const auto& [operation, reply] : special->second) own[operation] = reply;
      answer = [this, host = entryPoint.host, payload = found->second, answers = std::move(own)](
                   FakeChannel& channel, const SignalingFrame& frame) {
        {
          std::lock_guard lock(mutex);
          requests.emplace_back(host, frame.operation);
        }
        if (frame.operation == SignalingOperation::hello)
          channel.deliver(answerTo(frame, SignalingOperation::helloResult, payload));
        if (const auto reply = answers.find(frame.operation); reply != answers.end())
          channel.deliver(answerTo(frame, reply->second.first, reply->second.second));
      };
    }
    auto made = std::make_shared<FakeChannel>(std::move(answer));
    channels.push_back(made);
    co_return made;
  }

  std::mutex mutex;
  std::map<std::string, std::string> hellos;
  using Answers = std::map<SignalingOperation, std::pair<SignalingOperation, std::string>>;
  Answers answers;
  // Replaces `answers` for one host.
  std::map<std::string, Answers> hostAnswers;
  // Every request a channel with a hello answer received: its host and operation.
  std::vector<std::pair<std::string, SignalingOperation>> requests;
  std::set<std::string> refused;
  std::vector<domain::RendezvousEntryPoint> dialled;
  std::vector<std::shared_ptr<FakeChannel>> channels;
};

}  // namespace qv::rendezvous::testing
