// Cuts a link's received byte stream into records: an 8-byte channel identifier, then one frame.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "core/Bytes.h"
#include "WireProtocol/Frame.h"

namespace qv::transport {

class InboundFrameBuffer {
 public:
  struct Incoming {
    wire::Frame frame;
    std::uint64_t channelID = 0;
    friend bool operator==(const Incoming&, const Incoming&) = default;
  };

  static constexpr std::size_t recordOverhead = 8 + wire::FrameHeader::size;

  InboundFrameBuffer(std::uint32_t maxPayloadLength, std::int64_t compactionThreshold)
      : maxPayloadLength_(maxPayloadLength), compactionThreshold_(compactionThreshold) {}

  void append(std::span<const std::uint8_t> chunk);
  // The next complete record, nothing while it is incomplete, or the fault of its header (the buffer is
  // left as it was; there is no resynchronisation).
  std::expected<std::optional<Incoming>, wire::FrameDecodingError> next();

  std::size_t storedBytes() const { return storage_.size(); }
  std::int64_t readOffset() const { return readOffset_; }

 private:
  void compact();

  std::vector<std::uint8_t> storage_;
  std::int64_t readOffset_ = 0;
  std::uint32_t maxPayloadLength_;
  std::int64_t compactionThreshold_;
};

}  // namespace qv::transport
