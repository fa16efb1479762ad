// Compression on the way out, inflation on the way in.
#include "TransportKit/CompressingChannel.h"

namespace qv::transport {

namespace {

class InflatingSource final : public FrameInbound::Source {
 public:
  explicit InflatingSource(FrameInbound base) : base_(std::move(base)) {}

  Async<FrameInbound::Result> next(concurrency::CancelToken token) override {
    if (ended_) co_return FrameInbound::Result(std::optional<wire::Frame>());
    FrameInbound::Result result = co_await base_.next(std::move(token));
    if (!result || !*result) {
      ended_ = true;
      co_return result;
    }
    wire::Frame& frame = **result;
    if (!frame.header.isCompressed()) co_return result;
    auto inflated = wire::PayloadCompression::decompress(frame.payload.span());
    if (!inflated) {
      ended_ = true;
      co_return std::unexpected(InboundFailure(inflated.error()));
    }
    co_return std::optional<wire::Frame>(wire::Frame::make(frame.header.kind,
                                                           frame.header.flags.subtracting(wire::FrameFlags::compressed),
                                                           frame.header.requestID, frame.header.messageType,
                                                           std::move(*inflated)));
  }

 private:
  FrameInbound base_;
  bool ended_ = false;
};

}  // namespace

FrameInbound CompressingChannel::inbound() const {
  return FrameInbound(std::make_shared<InflatingSource>(base_->inbound()));
}

Async<SendResult> CompressingChannel::send(wire::Frame frame) {
  return sendThrough(base_, outgoing_.load(), std::move(frame));
}

bool CompressingChannel::mayShrink(std::span<const std::uint8_t> payload) {
  if (payload.size() < sampledFrom) return true;
  const auto sample = payload.subspan(payload.size() / 2 - sampleSize / 2, sampleSize);
  return wire::PayloadCompression::compress(sample).has_value();
}

Async<SendResult> CompressingChannel::sendThrough(std::shared_ptr<Channel> base, bool compress, wire::Frame frame) {
  // A frame that is already compressed, short, or does not shrink goes out as it is.
  if (compress && !frame.header.isCompressed() && mayShrink(frame.payload.span())) {
    if (auto compressed = wire::PayloadCompression::compress(frame.payload.span())) {
      frame = wire::Frame::make(frame.header.kind, frame.header.flags | wire::FrameFlags::compressed,
                                frame.header.requestID, frame.header.messageType, std::move(*compressed));
    }
  }
  SendResult result = co_await base->send(std::move(frame));
  co_return result;
}

}  // namespace qv::transport
