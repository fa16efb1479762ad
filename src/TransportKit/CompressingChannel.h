// A channel that compresses outgoing payloads once switched on, and inflates compressed frames that arrive.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "TransportKit/LinkVocabulary.h"

namespace qv::transport {

class CompressingChannel final : public Channel {
 public:
  explicit CompressingChannel(std::shared_ptr<Channel> base) : base_(std::move(base)) {}

  // Payloads from this size on are compressed only when a sample from their middle shrinks: file chunks
  // of archives, images or media would otherwise cost a whole DEFLATE pass each and save nothing.
  static constexpr std::size_t sampledFrom = 64 * 1024;
  static constexpr std::size_t sampleSize = 8 * 1024;
  static bool mayShrink(std::span<const std::uint8_t> payload);

  // For good: there is no way back.
  void compressOutgoing() { outgoing_.store(true); }

  ChannelPurpose purpose() const override { return base_->purpose(); }
  // A reader of the base channel's frames that inflates compressed ones. A frame that does not inflate
  // ends the frames with its failure; nothing behind it is read. Frames are taken from the base only as
  // they are read, so a slow reader still holds the link back.
  FrameInbound inbound() const override;
  Async<SendResult> send(wire::Frame frame) override;
  Async<std::vector<SendResult>> sendAll(std::vector<wire::Frame> frames) override;
  Async<void> close() override { return base_->close(); }

 private:
  // The frame as it goes out: compressed when switched on and worth it, otherwise as it is.
  static wire::Frame outgoing(bool compress, wire::Frame frame);
  static Async<SendResult> sendThrough(std::shared_ptr<Channel> base, bool compress, wire::Frame frame);
  static Async<std::vector<SendResult>> sendAllThrough(std::shared_ptr<Channel> base, bool compress,
                                                       std::vector<wire::Frame> frames);

  std::shared_ptr<Channel> base_;
  std::atomic<bool> outgoing_{false};
};

}  // namespace qv::transport
