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
  auto body = [self = shared_from_this(), frame = std::move(frame), channelID,
               purpose]() mutable -> Async<SendResult> {
    if (self->isClosed_) co_return std::unexpected(failure(TransportErrorCase::closed{}));
    auto executor = co_await asio::this_coro::executor;
    auto park = [&self, &frame, channelID, purpose](concurrency::Waiter<SendResult> waiter) {
      self->rotation_.enqueue(Item{FrameWrite{std::move(frame), channelID}, std::move(waiter)}, purpose);
      if (!self->isPumping_) {
        self->isPumping_ = true;
        auto pumping = [self]() -> Async<void> { co_await self->pump(); };
        asio::co_spawn(self->strand(), std::move(pumping), asio::detached);
      }
    };
    SendResult result = co_await concurrency::suspend<SendResult>(executor, std::move(park));
    co_return result;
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
    for (auto& item : batch) {
      if (item.waiter && item.waiter->isArmed()) item.waiter->resume(result);
    }
  }
}

Async<void> SendScheduler::close() {
  auto body = [self = shared_from_this()]() -> Async<void> {
    if (self->isClosed_) co_return;
    self->isClosed_ = true;
    for (auto& item : self->rotation_.drain()) {
      if (item.waiter && item.waiter->isArmed()) item.waiter->resume(SendResult(std::unexpect, failure(TransportErrorCase::closed{})));
    }
  };
  return isolated(std::move(body));
}

Async<std::size_t> SendScheduler::queuedFrameCount() {
  auto body = [self = shared_from_this()]() -> Async<std::size_t> { co_return self->rotation_.count(); };
  return isolated(std::move(body));
}

}  // namespace qv::transport
