// A channel's inbound queue over an async stream.
#include "TransportKit/ChannelInbox.h"

namespace qv::transport {

namespace {

auto makeStream() { return concurrency::AsyncStream<wire::Frame, InboundFailure>::makeStream(); }

}  // namespace

ChannelInbox::ChannelInbox(std::shared_ptr<InboundBudget> budget)
    : ChannelInbox(makeStream(), std::move(budget)) {}

ChannelInbox::~ChannelInbox() {
  if (budget_ && unread_.load() > 0) budget_->release(unread_.load());
}

bool ChannelInbox::push(wire::Frame frame) {
  const std::int64_t charge = FrameCharge::of(frame);
  if (budget_) budget_->add(charge);
  unread_ += charge;
  if (!std::holds_alternative<concurrency::yield_result::Terminated>(continuation_.yield(std::move(frame))))
    return true;
  unread_ -= charge;
  if (budget_) budget_->release(charge);
  return false;
}

void ChannelInbox::finish() { continuation_.finish(); }

void ChannelInbox::fail(InboundFailure failure) { continuation_.finish(std::move(failure)); }

Async<FrameInbound::ChargedResult> ChannelInbox::next(concurrency::CancelToken token) {
  auto result = co_await stream_.next(std::move(token));
  if (!result) co_return std::unexpected(std::move(result.error()));
  if (!*result) co_return FrameInbound::ChargedResult(std::optional<FrameInbound::Charged>());
  const std::int64_t charge = FrameCharge::of(**result);
  unread_ -= charge;
  co_return FrameInbound::ChargedResult(std::optional<FrameInbound::Charged>(
      FrameInbound::Charged{std::move(**result), FrameCharge(budget_, charge)}));
}

}  // namespace qv::transport
