// Single fields picked by number out of encoded protocol-buffer messages, without a schema. A malformed
// or truncated field ends a walk quietly; the fields before it have been visited.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

namespace qv::ai {

using ProtobufBytes = std::span<const std::uint8_t>;

// Called for each varint field (wire type 0, payload empty) and each length-delimited field (wire type 2,
// value 0) in order; 64-bit and 32-bit fields are skipped.
using ProtobufVisit = std::function<void(std::uint64_t number, int wireType, std::uint64_t value, ProtobufBytes payload)>;

void protobufFields(ProtobufBytes message, const ProtobufVisit& visit);
std::optional<std::uint64_t> protobufVarint(std::uint64_t number, ProtobufBytes message);
std::optional<std::vector<std::uint8_t>> protobufPayload(std::uint64_t number, ProtobufBytes message);
// The payload reached by following the numbers through nested messages; the input for no numbers.
std::optional<std::vector<std::uint8_t>> protobufPath(std::initializer_list<std::uint64_t> numbers, ProtobufBytes message);

}  // namespace qv::ai
