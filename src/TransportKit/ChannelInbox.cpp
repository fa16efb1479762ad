// A channel's inbound queue. Its reader is woken as a continuation of the link's delivery, on the link's
// own io thread, rather than through a post that wakes another thread for every frame.
#include "TransportKit/ChannelInbox.h"

#include <asio/this_coro.hpp>

#include <stop_token>

#include "Concurrency/ContinuingResume.h"

namespace qv::transport {

ChannelInbox::ChannelInbox(std::shared_ptr<InboundBudget> budget) : budget_(std::move(budget)) {}

ChannelInbox::~ChannelInbox() {
  if (budget_ && unread_.load() > 0) budget_->release(unread_.load());
}

bool ChannelInbox::push(wire::Frame frame) {
  const std::int64_t charge = FrameCharge::of(frame);
  std::optional<concurrency::Waiter<Taken>> reader;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    if (budget_) budget_->add(charge);
    unread_ += charge;
    if (!reader_) {
      pending_.push_back(std::move(frame));
      return true;
    }
    reader = std::exchange(reader_, std::nullopt);
  }
  reader->resume(Taken(std::optional<wire::Frame>(std::move(frame))));
  return true;
}

void ChannelInbox::finish() { end(std::nullopt); }

void ChannelInbox::fail(InboundFailure failure) { end(std::move(failure)); }

void ChannelInbox::end(std::optional<InboundFailure> failure) {
  std::optional<concurrency::Waiter<Taken>> reader;
  std::optional<Taken> delivery;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    failure_ = std::move(failure);
    if (reader_) {
      reader = std::exchange(reader_, std::nullopt);
      delivery = takeLocked();
    }
  }
  if (reader) reader->resume(std::move(*delivery));
}

std::optional<ChannelInbox::Taken> ChannelInbox::takeLocked() {
  if (!pending_.empty()) {
    Taken taken(std::optional<wire::Frame>(std::move(pending_.front())));
    pending_.pop_front();
    return taken;
  }
  if (!ended_) return std::nullopt;
  if (failure_) return Taken(std::unexpect, *std::exchange(failure_, std::nullopt));
  return Taken(std::optional<wire::Frame>());
}

Async<ChannelInbox::Taken> ChannelInbox::wait(concurrency::CancelToken token) {
  {
    std::lock_guard lock(mutex_);
    if (auto ready = takeLocked()) co_return std::move(*ready);
  }
  auto stop = [this] { finish(); };
  std::optional<std::stop_callback<decltype(stop)>> onStop;
  if (token.stop_possible()) onStop.emplace(token, stop);
  auto executor = co_await asio::this_coro::executor;
  auto park = [this](concurrency::Waiter<Taken> waiter) {
    std::unique_lock lock(mutex_);
    if (auto ready = takeLocked()) {
      lock.unlock();
      waiter.resume(std::move(*ready));
      return;
    }
    QV_PRECONDITION(!reader_);
    reader_.emplace(std::move(waiter));
  };
  Taken taken = co_await concurrency::suspendContinuing<Taken>(executor, std::move(park));
  co_return taken;
}

Async<FrameInbound::ChargedResult> ChannelInbox::next(concurrency::CancelToken token) {
  auto result = co_await wait(std::move(token));
  if (!result) co_return std::unexpected(std::move(result.error()));
  if (!*result) co_return FrameInbound::ChargedResult(std::optional<FrameInbound::Charged>());
  const std::int64_t charge = FrameCharge::of(**result);
  unread_ -= charge;
  co_return FrameInbound::ChargedResult(std::optional<FrameInbound::Charged>(
      FrameInbound::Charged{std::move(**result), FrameCharge(budget_, charge)}));
}

}  // namespace qv::transport
