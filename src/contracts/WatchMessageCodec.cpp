// The one encoding and one decoding routine of watch messages.
#include "contracts/WatchMessageCodec.h"

#include <string_view>

#include "core/Coder.h"

namespace qv::contracts::WatchMessageCodec {
namespace {

// The watch's peers read dates as seconds since 1970; everything else follows the coder's defaults.
const qv::CodingContext& watchCoding() { return qv::CodingContext::seconds(); }

template <class Message>
std::expected<qv::Bytes, qv::EncodeError> encode(const Message& message) {
  auto text = qv::encodeText(message, watchCoding());
  if (!text) return std::unexpected(std::move(text.error()));
  return qv::Bytes::fromText(*text);
}

template <class Message>
std::expected<Message, qv::DecodeError> decode(std::span<const std::uint8_t> data) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  return qv::decodeText<Message>(text, watchCoding());
}

}  // namespace

std::expected<qv::Bytes, qv::EncodeError> encoded(const WatchAsk& ask) { return encode(ask); }
std::expected<qv::Bytes, qv::EncodeError> encoded(const WatchAnswer& answer) { return encode(answer); }
std::expected<WatchAsk, qv::DecodeError> decodedAsk(std::span<const std::uint8_t> data) {
  return decode<WatchAsk>(data);
}
std::expected<WatchAnswer, qv::DecodeError> decodedAnswer(std::span<const std::uint8_t> data) {
  return decode<WatchAnswer>(data);
}

}  // namespace qv::contracts::WatchMessageCodec
