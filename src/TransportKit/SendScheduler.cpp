// The scheduler's actor: one pump at a time takes batches from the rotation and writes them.
#include "TransportKit/SendScheduler.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace qv::transport {

SendPriorities::SendPriorities(std::map<ChannelPurpose, std::int64_t> quantum) : quantum_(std::move(quantum)) {
  for (const auto& [purpose, value] : quantum_) QV_PRECONDITION(value > 0);
}

std::int64_t SendPriorities::quantumOf(ChannelPurpose purpose) const {
  auto found = quantum_.find(purpose);
  return found == quantum_.end() ? 1 : found->second;
}

std::shared_ptr<SendScheduler> SendScheduler::make(const concurrency::Executor& executor,
                                                   std::shared_ptr<FrameWriting> writer,
                                                   const SendPriorities& priorities) {
  return concurrency::makeActor<SendScheduler>(executor, std::move(writer), priorities);
}

SendScheduler::SendScheduler(concurrency::Badge<SendScheduler>, const concurrency::Executor& executor, std::shared_ptr<FrameWriting> writer,
                             const SendPriorities& priorities)
    : Actor(executor), writer_(std::move(writer)), rotation_(priorities) {}

Async<SendResult> SendScheduler::send(wire::Frame frame, std::uint64_t channelID, ChannelPurpose purpose) {
  std::vector<wire::Frame> frames;
  frames.push_back(std::move(frame));
  auto results = co_await sendAll(std::move(frames), channelID, purpose);
  co_return std::move(results.front());
}

void SendScheduler::Completion::settle(std::size_t index, const SendResult& result) {
  results[index] = result;
  if (--remaining == 0 && waiter && waiter->isArmed()) waiter->resume(std::move(results));
}

Async<std::vector<SendResult>> SendScheduler::sendAll(std::vector<wire::Frame> frames,
                                                      std::uint64_t channelID, ChannelPurpose purpose) {
  using Results = std::vector<SendResult>;
  auto body = [self = shared_from_this(), frames = std::move(frames), channelID,
               purpose]() mutable -> Async<Results> {
    if (frames.empty()) co_return Results();
    if (self->isClosed_)
      co_return Results(frames.size(), SendResult(std::unexpect, failure(TransportErrorCase::closed{})));
    auto executor = co_await asio::this_coro::executor;
    auto park = [&self, &frames, channelID, purpose](concurrency::Waiter<Results> waiter) {
      auto completion = std::make_shared<Completion>();
      completion->results.resize(frames.size());
      completion->remaining = frames.size();
      completion->waiter.emplace(std::move(waiter));
      for (std::size_t index = 0; index < frames.size(); ++index)
        self->rotation_.enqueue(Item{FrameWrite{std::move(frames[index]), channelID}, completion, index},
                                purpose);
      if (!self->isPumping_) {
        self->isPumping_ = true;
        auto pumping = [self]() -> Async<void> { co_await self->pump(); };
        asio::co_spawn(self->strand(), std::move(pumping), asio::detached);
      }
    };
    Results results = co_await concurrency::suspend<Results>(executor, std::move(park));
    co_return results;
  };
  return isolated(std::move(body));
}

Async<void> SendScheduler::pump() {
  for (;;) {
    auto batch = rotation_.nextBatch([](const Item& item) { return static_cast<std::int64_t>(item.write.frame.header.payloadLength); });
    if (batch.empty()) {
      isPumping_ = false;
      co_return;
    }
    std::vector<FrameWrite> writes;
    writes.reserve(batch.size());
    for (auto& item : batch) writes.push_back(std::move(item.write));
    SendResult result = co_await writer_->write(std::move(writes));
    for (auto& item : batch) item.completion->settle(item.index, result);
  }
}

Async<void> SendScheduler::close() {
  auto body = [self = shared_from_this()]() -> Async<void> {
    if (self->isClosed_) co_return;
    self->isClosed_ = true;
    for (auto& item : self->rotation_.drain())
      item.completion->settle(item.index, SendResult(std::unexpect, failure(TransportErrorCase::closed{})));
  };
  return isolated(std::move(body));
}

Async<std::size_t> SendScheduler::queuedFrameCount() {
  auto body = [self = shared_from_this()]() -> Async<std::size_t> { co_return self->rotation_.count(); };
  return isolated(std::move(body));
}

}  // namespace qv::transport
