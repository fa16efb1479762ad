// The protocol-buffer field walk.
#include "AIService/readers/Protobuf.h"

namespace qv::ai {

namespace {

// At most 10 bytes; none when the bytes end inside it or it runs longer.
std::optional<std::uint64_t> varint(ProtobufBytes bytes, std::size_t& at) {
  std::uint64_t value = 0;
  for (int index = 0; index < 10; ++index) {
    if (at >= bytes.size()) return std::nullopt;
    const auto byte = bytes[at++];
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * index);
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

// Walks until the visitor answers false or the message ends or breaks.
template <class Visit>
void walk(ProtobufBytes message, Visit visit) {
  std::size_t at = 0;
  while (at < message.size()) {
    auto key = varint(message, at);
    if (!key) return;
    const auto number = *key >> 3;
    const auto wireType = static_cast<int>(*key & 7);
    switch (wireType) {
      case 0: {
        auto value = varint(message, at);
        if (!value || !visit(number, 0, *value, ProtobufBytes{})) return;
        break;
      }
      case 1:
      case 5: {
        const std::size_t width = wireType == 1 ? 8 : 4;
        if (message.size() - at < width) return;
        at += width;
        break;
      }
      case 2: {
        auto length = varint(message, at);
        if (!length || *length > message.size() - at) return;
        const auto payload = message.subspan(at, static_cast<std::size_t>(*length));
        at += static_cast<std::size_t>(*length);
        if (!visit(number, 2, 0, payload)) return;
        break;
      }
      default:
        return;
    }
  }
}

}  // namespace

void protobufFields(ProtobufBytes message, const ProtobufVisit& visit) {
  walk(message, [&](std::uint64_t number, int wireType, std::uint64_t value, ProtobufBytes payload) {
    visit(number, wireType, value, payload);
    return true;
  });
}

std::optional<std::uint64_t> protobufVarint(std::uint64_t number, ProtobufBytes message) {
  std::optional<std::uint64_t> found;
  walk(message, [&](std::uint64_t fieldNumber, int wireType, std::uint64_t value, ProtobufBytes) {
    if (wireType == 0 && fieldNumber == number) found = value;
    return !found;
  });
  return found;
}

std::optional<std::vector<std::uint8_t>> protobufPayload(std::uint64_t number, ProtobufBytes message) {
  std::optional<std::vector<std::uint8_t>> found;
  walk(message, [&](std::uint64_t fieldNumber, int wireType, std::uint64_t, ProtobufBytes payload) {
    if (wireType == 2 && fieldNumber == number) found.emplace(payload.begin(), payload.end());
    return !found;
  });
  return found;
}

std::optional<std::vector<std::uint8_t>> protobufPath(std::initializer_list<std::uint64_t> numbers,
                                                      ProtobufBytes message) {
  std::vector<std::uint8_t> current(message.begin(), message.end());
  for (auto number : numbers) {
    auto next = protobufPayload(number, current);
    if (!next) return std::nullopt;
    current = std::move(*next);
  }
  return current;
}

}  // namespace qv::ai
