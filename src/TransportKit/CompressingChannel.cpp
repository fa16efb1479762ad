// Compression on the way out, inflation on the way in.
#include "TransportKit/CompressingChannel.h"

namespace qv::transport {

namespace {

class InflatingSource final : public FrameInbound::Source {
 public:
  explicit InflatingSource(FrameInbound base) : base_(std::move(base)) {}

  Async<FrameInbound::ChargedResult> next(concurrency::CancelToken token) override {
    if (ended_) co_return FrameInbound::ChargedResult(std::optional<FrameInbound::Charged>());
    FrameInbound::ChargedResult result = co_await base_.nextCharged(std::move(token));
    if (!result || !*result) {
      ended_ = true;
      co_return std::move(result);
    }
    wire::Frame& frame = (*result)->frame;
    if (!frame.header.isCompressed()) co_return std::move(result);
    // The inflated payload is room taken from the link's budget before it exists: a peer whose small
    // frames inflate to the limit each is held to the budget like one that sends the bytes themselves.
    FrameCharge charge = std::move((*result)->charge);
    co_await charge.grow(wire::PayloadCompression::decompressionLimit);
    auto inflated = wire::PayloadCompression::decompress(frame.payload.span());
    if (!inflated) {
      ended_ = true;
      co_return std::unexpected(InboundFailure(inflated.error()));
    }
    auto plain =
        wire::Frame::make(frame.header.kind, frame.header.flags.subtracting(wire::FrameFlags::compressed),
                          frame.header.requestID, frame.header.messageType, std::move(*inflated));
    charge.settle(FrameCharge::of(plain));
    co_return FrameInbound::ChargedResult(
        std::optional<FrameInbound::Charged>(FrameInbound::Charged{std::move(plain), std::move(charge)}));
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

wire::Frame CompressingChannel::outgoing(bool compress, wire::Frame frame) {
  // A frame that is already compressed, short, or does not shrink goes out as it is.
  if (compress && !frame.header.isCompressed() && mayShrink(frame.payload.span())) {
    if (auto compressed = wire::PayloadCompression::compress(frame.payload.span())) {
      frame = wire::Frame::make(frame.header.kind, frame.header.flags | wire::FrameFlags::compressed,
                                frame.header.requestID, frame.header.messageType, std::move(*compressed));
    }
  }
  return frame;
}

Async<SendResult> CompressingChannel::sendThrough(std::shared_ptr<Channel> base, bool compress,
                                                  wire::Frame frame) {
  SendResult result = co_await base->send(outgoing(compress, std::move(frame)));
  co_return result;
}

Async<std::vector<SendResult>> CompressingChannel::sendAll(std::vector<wire::Frame> frames) {
  return sendAllThrough(base_, outgoing_.load(), std::move(frames));
}

Async<std::vector<SendResult>> CompressingChannel::sendAllThrough(std::shared_ptr<Channel> base,
                                                                  bool compress,
                                                                  std::vector<wire::Frame> frames) {
  for (auto& frame : frames) frame = outgoing(compress, std::move(frame));
  auto results = co_await base->sendAll(std::move(frames));
  co_return results;
}

}  // namespace qv::transport
