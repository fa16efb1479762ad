// The holder messages' JSON form, by the project's coder with dates as seconds since 2001.
#include "TerminalService/holder/HolderMessages.h"

#include <string_view>

#include "core/Coder.h"

namespace qv::terminal {

namespace {

std::string_view textOf(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

template <class T>
std::optional<Bytes> encodeDocument(const T& value) {
  auto text = encodeText(value, CodingContext::secondsSince2001());
  if (!text) return std::nullopt;
  return Bytes::fromText(*text);
}

template <class T>
std::optional<T> decodeDocument(std::span<const std::uint8_t> bytes) {
  auto value = decodeText<T>(textOf(bytes), CodingContext::secondsSince2001());
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

std::optional<Bytes> encodeHolderMessage(const HolderMessage& message) { return encodeDocument(message); }

std::optional<HolderMessage> decodeHolderMessage(std::span<const std::uint8_t> payload) {
  return decodeDocument<HolderMessage>(payload);
}

Bytes encodeHeldMetadata(const HeldSessionMetadata& metadata) { return encodeDocument(metadata).value_or(Bytes{}); }

std::optional<HeldSessionMetadata> decodeHeldMetadata(std::span<const std::uint8_t> document) {
  return decodeDocument<HeldSessionMetadata>(document);
}

}  // namespace qv::terminal
