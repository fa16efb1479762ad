// Passing frames through, holding them while the path is down, and giving up after the grace period.
#include "TransportKit/PathTransitionBuffer.h"

#include "TransportKit/SuspendClock.h"

namespace qv::transport {

namespace {

std::int64_t countedBytes(const std::vector<FrameWrite>& writes) {
  std::int64_t total = 0;
  for (const auto& write : writes) total += static_cast<std::int64_t>(wire::FrameHeader::size) + write.frame.header.payloadLength;
  return total;
}

}  // namespace

std::shared_ptr<PathTransitionBuffer> PathTransitionBuffer::make(const concurrency::Executor& executor,
                                                                 std::shared_ptr<FrameWriting> downstream,
                                                                 std::int64_t byteLimit, std::chrono::nanoseconds grace) {
  return concurrency::makeActor<PathTransitionBuffer>(executor, std::move(downstream), byteLimit, grace);
}

PathTransitionBuffer::PathTransitionBuffer(concurrency::Badge<PathTransitionBuffer>, const concurrency::Executor& executor,
                                           std::shared_ptr<FrameWriting> downstream, std::int64_t byteLimit,
                                           std::chrono::nanoseconds grace)
    : Actor(executor), downstream_(std::move(downstream)), byteLimit_(byteLimit), grace_(grace) {
  QV_PRECONDITION(byteLimit_ > 0);
}

Async<SendResult> PathTransitionBuffer::write(wire::Frame frame, std::uint64_t channelID) {
  std::vector<FrameWrite> writes;
  writes.push_back(FrameWrite{std::move(frame), channelID});
  return write(std::move(writes));
}

Async<SendResult> PathTransitionBuffer::write(std::vector<FrameWrite> writes) {
  auto body = [self = shared_from_this(), writes = std::move(writes)]() mutable -> Async<SendResult> {
    if (writes.empty()) co_return SendResult();
    switch (self->state_) {
      case State::open: {
        // Other writes may pass while this one is under way downstream.
        auto downstream = self->downstream_;
        SendResult result = co_await downstream->write(std::move(writes));
        co_return result;
      }
      case State::buffering:
        co_return co_await self->hold(std::move(writes));
      case State::lost:
        break;
    }
    co_return std::unexpected(failure(TransportErrorCase::pathLost{}));
  };
  return isolated(std::move(body));
}

Async<SendResult> PathTransitionBuffer::hold(std::vector<FrameWrite> writes) {
  const std::int64_t bytes = countedBytes(writes);
  if (bufferedBytes_ + bytes > byteLimit_) {
    setState(State::lost);
    co_return std::unexpected(failure(TransportErrorCase::pathLost{}));
  }
  for (auto& write : writes) buffered_.push_back(std::move(write));
  bufferedBytes_ += bytes;
  co_return SendResult();
}

void PathTransitionBuffer::setState(State state) {
  if (state == state_) return;
  state_ = state;
  if (state == State::lost) {
    if (deadlineTask_) deadlineTask_->cancel();
    deadlineTask_.reset();
    buffered_.clear();
    bufferedBytes_ = 0;
  }
  for (const auto& [id, observer] : observers_) observer.yield(state);
}

Async<concurrency::AsyncStream<PathTransitionBuffer::State>> PathTransitionBuffer::states() {
  return statesOf(shared_from_this());
}

Async<concurrency::AsyncStream<PathTransitionBuffer::State>> PathTransitionBuffer::statesOf(
    std::shared_ptr<PathTransitionBuffer> self) {
  auto body = [self]() -> Async<std::optional<concurrency::AsyncStream<State>>> {
    auto [stream, continuation] = concurrency::AsyncStream<State>::makeStream();
    const std::uint64_t id = self->nextObserver_++;
    continuation.yield(self->state_);
    self->observers_.emplace(id, continuation);
    std::weak_ptr<PathTransitionBuffer> weak = self;
    continuation.onTermination([weak, id](concurrency::StreamTermination) {
      if (auto buffer = weak.lock()) buffer->enqueue([buffer, id] { buffer->observers_.erase(id); });
    });
    co_return std::optional<concurrency::AsyncStream<State>>(std::move(stream));
  };
  auto stream = co_await asio::co_spawn(self->strand(), std::move(body), asio::use_awaitable);
  co_return std::move(*stream);
}

Async<PathTransitionBuffer::State> PathTransitionBuffer::currentState() {
  auto body = [self = shared_from_this()]() -> Async<State> { co_return self->state_; };
  return isolated(std::move(body));
}

Async<std::int64_t> PathTransitionBuffer::bufferedByteCount() {
  auto body = [self = shared_from_this()]() -> Async<std::int64_t> { co_return self->bufferedBytes_; };
  return isolated(std::move(body));
}

Async<void> PathTransitionBuffer::beginTransition() {
  auto body = [self = shared_from_this()]() -> Async<void> {
    if (self->state_ != State::open) co_return;
    self->setState(State::buffering);
    if (self->deadlineTask_) self->deadlineTask_->cancel();
    std::weak_ptr<PathTransitionBuffer> weak = self;
    auto grace = self->grace_;
    auto timer = [weak, grace](concurrency::CancelToken token) -> Async<void> {
      const bool elapsed = co_await sleepCountingSuspend(grace, token);
      auto buffer = weak.lock();
      if (!elapsed || !buffer) co_return;
      auto expire = [buffer, token]() -> Async<void> {
        if (!token.stop_requested() && buffer->state_ == State::buffering) buffer->setState(State::lost);
        co_return;
      };
      co_await asio::co_spawn(buffer->strand(), std::move(expire), asio::use_awaitable);
    };
    self->deadlineTask_ = concurrency::spawn(self->generalExecutor(), std::move(timer));
  };
  return isolated(std::move(body));
}

Async<void> PathTransitionBuffer::endTransition() {
  auto body = [self = shared_from_this()]() -> Async<void> {
    if (self->state_ != State::buffering) co_return;
    if (self->deadlineTask_) self->deadlineTask_->cancel();
    self->deadlineTask_.reset();
    std::vector<FrameWrite> held = std::move(self->buffered_);
    self->buffered_.clear();
    self->bufferedBytes_ = 0;
    self->setState(State::open);
    if (held.empty()) co_return;
    SendResult flushed = co_await self->downstream_->write(std::move(held));
    if (!flushed) self->setState(State::lost);
  };
  return isolated(std::move(body));
}

Async<void> PathTransitionBuffer::expireTransition() {
  auto body = [self = shared_from_this()]() -> Async<void> {
    if (self->state_ == State::buffering) self->setState(State::lost);
    co_return;
  };
  return isolated(std::move(body));
}

}  // namespace qv::transport
