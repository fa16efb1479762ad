// Record cutting without moving the bytes behind each record.
#include "TransportKit/InboundFrameBuffer.h"

#include "core/Error.h"

namespace qv::transport {

void InboundFrameBuffer::append(std::span<const std::uint8_t> chunk) {
  storage_.insert(storage_.end(), chunk.begin(), chunk.end());
}

std::expected<std::optional<InboundFrameBuffer::Incoming>, wire::FrameDecodingError> InboundFrameBuffer::next() {
  const auto available = static_cast<std::int64_t>(storage_.size()) - readOffset_;
  if (available < 9) return std::optional<Incoming>();
  std::span<const std::uint8_t> rest(storage_.data() + readOffset_, static_cast<std::size_t>(available));
  const auto channelID = qv::getBigEndian<std::uint64_t>(rest, 0);
  auto extracted = QV_TRY(wire::Frame::extract(rest.subspan(8), maxPayloadLength_));
  if (!extracted) return std::optional<Incoming>();
  readOffset_ += 8 + static_cast<std::int64_t>(extracted->consumed);
  Incoming incoming{std::move(extracted->frame), channelID};
  compact();
  return std::optional<Incoming>(std::move(incoming));
}

void InboundFrameBuffer::compact() {
  if (readOffset_ == static_cast<std::int64_t>(storage_.size())) {
    storage_.clear();
    readOffset_ = 0;
  } else if (readOffset_ >= compactionThreshold_) {
    storage_.erase(storage_.begin(), storage_.begin() + readOffset_);
    readOffset_ = 0;
  }
}

}  // namespace qv::transport
