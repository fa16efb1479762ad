// The loopback tunnel: a reader pump bounded by the device's credit and the consumer's pace, a writer
// pump that credits written bytes back in portions, and one end that releases everything.
#include "PreviewService/LoopbackTunnel.h"

#include <algorithm>

namespace qv::preview {

using concurrency::Async;
namespace Event = LoopbackTunnelEventCase;

namespace {

// Parks the calling pump or consumer in `slot` until someone wakes it.
Async<void> park(std::optional<concurrency::Waiter<void>>& slot) {
  auto executor = co_await asio::this_coro::executor;
  auto store = [&slot](concurrency::Waiter<void> waiter) { slot = std::move(waiter); };
  co_await concurrency::suspend<void>(executor, std::move(store));
}

}  // namespace

std::int64_t LoopbackTunnel::creditThreshold(std::int64_t window, std::int64_t chunk) {
  return std::max<std::int64_t>(1, std::min(window - chunk, window / 4));
}

std::shared_ptr<LoopbackTunnel> LoopbackTunnel::make(const concurrency::Executor& executor,
                                                     std::shared_ptr<LoopbackStream> stream,
                                                     std::int64_t sendBudget, std::int64_t window,
                                                     std::int64_t chunk) {
  return concurrency::makeActor<LoopbackTunnel>(executor, std::move(stream), sendBudget, window, chunk);
}

LoopbackTunnel::LoopbackTunnel(concurrency::Badge<LoopbackTunnel>, const concurrency::Executor& executor,
                               std::shared_ptr<LoopbackStream> stream, std::int64_t sendBudget,
                               std::int64_t window, std::int64_t chunk)
    : Actor(executor),
      stream_(std::move(stream)),
      grantedWindow_(window),
      chunk_(std::max<std::int64_t>(chunk, 1)),
      creditThreshold_(creditThreshold(window, chunk)),
      sendBudget_(std::clamp<std::int64_t>(sendBudget, 0, maximumSendBudget)) {}

LoopbackTunnel::~LoopbackTunnel() {
  if (reader_) reader_->cancel();
  if (writer_) writer_->cancel();
}

Async<void> LoopbackTunnel::start() {
  return onStrand(&LoopbackTunnel::startOnStrand);
}
Async<std::expected<void, LoopbackTunnelFault>> LoopbackTunnel::deliver(qv::Bytes bytes) {
  return onStrand(&LoopbackTunnel::deliverOnStrand, std::move(bytes));
}
Async<void> LoopbackTunnel::credit(std::int64_t bytes) {
  return onStrand(&LoopbackTunnel::creditOnStrand, bytes);
}
Async<void> LoopbackTunnel::finishClient() {
  return onStrand(&LoopbackTunnel::finishClientOnStrand);
}
Async<void> LoopbackTunnel::close() {
  return onStrand(&LoopbackTunnel::closeOnStrand);
}
Async<LoopbackTunnel::Next> LoopbackTunnel::next() {
  return onStrand(&LoopbackTunnel::nextOnStrand);
}
Async<std::int64_t> LoopbackTunnel::pendingBytes() {
  return onStrand(&LoopbackTunnel::pendingBytesOnStrand);
}
Async<bool> LoopbackTunnel::isClosed() {
  return onStrand(&LoopbackTunnel::isClosedOnStrand);
}

// The pumps hold the tunnel until it ends; its owner ends every tunnel it starts.
void LoopbackTunnel::startOnStrand() {
  if (reader_ || closed_) return;
  auto reading = [self = shared_from_this()](concurrency::CancelToken) { return runReader(self); };
  auto writing = [self = shared_from_this()](concurrency::CancelToken) { return runWriter(self); };
  reader_ = concurrency::spawn(strand(), std::move(reading));
  writer_ = concurrency::spawn(strand(), std::move(writing));
}

std::expected<void, LoopbackTunnelFault> LoopbackTunnel::deliverOnStrand(qv::Bytes bytes) {
  if (closed_ || clientFinished_ || bytes.empty()) return {};
  auto length = static_cast<std::int64_t>(bytes.size());
  if (outstanding_ + length > grantedWindow_) {
    end(LoopbackTunnelFault::windowExceeded);
    return std::unexpected(LoopbackTunnelFault::windowExceeded);
  }
  outstanding_ += length;
  pending_.push_back(std::move(bytes));
  wake(pendingWaiter_);
  return {};
}

void LoopbackTunnel::creditOnStrand(std::int64_t bytes) {
  if (bytes < 1 || closed_) return;
  sendBudget_ = bytes > maximumSendBudget - sendBudget_ ? maximumSendBudget : sendBudget_ + bytes;
  wake(budgetWaiter_);
}

void LoopbackTunnel::finishClientOnStrand() {
  if (closed_) return;
  clientFinished_ = true;
  wake(pendingWaiter_);
}

void LoopbackTunnel::closeOnStrand() {
  if (!closed_) end(std::nullopt);
}

Async<LoopbackTunnel::Next> LoopbackTunnel::nextOnStrand() {
  while (true) {
    if (!outbox_.empty()) {
      auto event = std::move(outbox_.front());
      outbox_.pop_front();
      if (auto* data = std::get_if<Event::data>(&event)) {
        unreadBytes_ -= static_cast<std::int64_t>(data->bytes.size());
        wake(budgetWaiter_);
      }
      co_return Next(std::move(event));
    }
    if (closed_) {
      if (fault_) co_return std::unexpected(*fault_);
      co_return Next(std::nullopt);
    }
    co_await park(eventWaiter_);
  }
}

std::int64_t LoopbackTunnel::pendingBytesOnStrand() const {
  std::int64_t total = 0;
  for (const auto& bytes : pending_) total += static_cast<std::int64_t>(bytes.size());
  return total;
}

// Each read is bounded by the budget, so the device never gets more than it credited.
Async<std::int64_t> LoopbackTunnel::nextAllowance() {
  while (true) {
    if (closed_) co_return 0;
    if (sendBudget_ >= 1 && unreadBytes_ < unreadChunks * chunk_) co_return std::min(chunk_, sendBudget_);
    co_await park(budgetWaiter_);
  }
}

Async<void> LoopbackTunnel::runReader(std::shared_ptr<LoopbackTunnel> self) {
  while (true) {
    auto allowance = co_await self->nextAllowance();
    if (allowance <= 0) co_return;
    auto stream = self->stream_;
    auto received = co_await stream->receive(allowance);
    if (!received) {
      if (!self->closed_) self->end(LoopbackTunnelFault::reset);
      co_return;
    }
    if (self->closed_) co_return;
    if (!*received) {
      self->serverFinished_ = true;
      self->emit(Event::halfClose{});
      if (self->finSent_) self->end(std::nullopt);
      co_return;
    }
    if ((*received)->empty()) continue;
    self->sendBudget_ -= static_cast<std::int64_t>((*received)->size());
    self->emit(Event::data{std::move(**received)});
  }
}

Async<std::optional<qv::Bytes>> LoopbackTunnel::nextPending() {
  while (true) {
    if (closed_) co_return std::nullopt;
    if (!pending_.empty()) {
      auto bytes = std::move(pending_.front());
      pending_.pop_front();
      co_return bytes;
    }
    if (clientFinished_) co_return std::nullopt;
    co_await park(pendingWaiter_);
  }
}

Async<void> LoopbackTunnel::runWriter(std::shared_ptr<LoopbackTunnel> self) {
  while (true) {
    auto bytes = co_await self->nextPending();
    auto stream = self->stream_;
    if (!bytes) {
      if (self->closed_) co_return;
      co_await stream->finishWriting();
      self->finSent_ = true;
      if (self->serverFinished_ && !self->closed_) self->end(std::nullopt);
      co_return;
    }
    auto length = static_cast<std::int64_t>(bytes->size());
    auto sent = co_await stream->send(std::move(*bytes));
    if (!sent) {
      if (!self->closed_) self->end(LoopbackTunnelFault::reset);
      co_return;
    }
    self->noteWritten(length);
  }
}

// Credits go back in portions of at least the threshold while data flows, and the rest once the writer
// has caught up.
void LoopbackTunnel::noteWritten(std::int64_t count) {
  if (closed_) return;
  outstanding_ -= count;
  uncredited_ += count;
  if (uncredited_ < creditThreshold_ && !pending_.empty()) return;
  emit(Event::credit{std::exchange(uncredited_, 0)});
}

void LoopbackTunnel::emit(LoopbackTunnelEvent event) {
  if (auto* data = std::get_if<Event::data>(&event))
    unreadBytes_ += static_cast<std::int64_t>(data->bytes.size());
  outbox_.push_back(std::move(event));
  wake(eventWaiter_);
}

void LoopbackTunnel::end(std::optional<LoopbackTunnelFault> fault) {
  closed_ = true;
  fault_ = fault;
  stream_->close();
  pending_.clear();
  wake(budgetWaiter_);
  wake(pendingWaiter_);
  wake(eventWaiter_);
  if (reader_) reader_->cancel();
  if (writer_) writer_->cancel();
}

void LoopbackTunnel::wake(std::optional<concurrency::Waiter<void>>& waiter) {
  if (!waiter) return;
  auto resumed = std::move(*waiter);
  waiter.reset();
  resumed.resume();
}

}  // namespace qv::preview
