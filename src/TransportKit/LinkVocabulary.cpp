// Error descriptions of the transport's vocabulary, frame charges, uncharged reading and frames sent in turn.
#include "TransportKit/LinkVocabulary.h"

#include <algorithm>

#include "TransportKit/InboundFrameBuffer.h"

namespace qv::transport {

qv::ErrorInfo errorInfo(const TransportError& error) {
  return qv::ErrorInfo{"TransportError", "transport", static_cast<std::int64_t>(error.index()), std::nullopt};
}

FrameCharge& FrameCharge::operator=(FrameCharge&& other) noexcept {
  if (this == &other) return *this;
  settle(0);
  budget_ = std::move(other.budget_);
  bytes_ = std::exchange(other.bytes_, 0);
  return *this;
}

Async<void> FrameCharge::grow(std::int64_t bytes) {
  if (!budget_ || bytes <= 0) co_return;
  co_await budget_->take(bytes);
  bytes_ += bytes;
}

void FrameCharge::settle(std::int64_t bytes) {
  if (budget_ && bytes_ > bytes) budget_->release(bytes_ - bytes);
  bytes_ = std::min(bytes_, bytes);
}

std::int64_t FrameCharge::of(const wire::Frame& frame) {
  return static_cast<std::int64_t>(InboundFrameBuffer::recordOverhead + sizeof(wire::Frame) +
                                   frame.payload.size());
}

Async<FrameInbound::Result> FrameInbound::next(concurrency::CancelToken token) const {
  return uncharged(source_, std::move(token));
}

Async<FrameInbound::Result> FrameInbound::uncharged(std::shared_ptr<Source> source,
                                                    concurrency::CancelToken token) {
  ChargedResult result = co_await source->next(std::move(token));
  if (!result) co_return std::unexpected(std::move(result.error()));
  if (!*result) co_return Result(std::optional<wire::Frame>());
  co_return Result(std::optional<wire::Frame>(std::move((*result)->frame)));
}

Async<std::vector<SendResult>> Channel::sendAll(std::vector<wire::Frame> frames) {
  std::vector<SendResult> results;
  results.reserve(frames.size());
  for (auto& frame : frames) {
    SendResult result = co_await send(std::move(frame));
    results.push_back(std::move(result));
  }
  co_return results;
}

}  // namespace qv::transport
