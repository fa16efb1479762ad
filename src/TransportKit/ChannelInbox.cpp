// A channel's inbound queue over an async stream.
#include "TransportKit/ChannelInbox.h"

namespace qv::transport {

namespace {

auto makeStream() { return concurrency::AsyncStream<wire::Frame, InboundFailure>::makeStream(); }

}  // namespace

ChannelInbox::ChannelInbox(std::function<void(std::int64_t)> onTaken)
    : ChannelInbox(makeStream(), std::move(onTaken)) {}

bool ChannelInbox::push(wire::Frame frame) {
  return !std::holds_alternative<concurrency::yield_result::Terminated>(continuation_.yield(std::move(frame)));
}

void ChannelInbox::finish() { continuation_.finish(); }

void ChannelInbox::fail(InboundFailure failure) { continuation_.finish(std::move(failure)); }

Async<FrameInbound::Result> ChannelInbox::next(concurrency::CancelToken token) {
  FrameInbound::Result result = co_await stream_.next(std::move(token));
  if (result && *result && onTaken_) onTaken_(static_cast<std::int64_t>((*result)->payload.size()));
  co_return result;
}

}  // namespace qv::transport
