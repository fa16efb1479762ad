// Coding helpers shared by every contract area: whole numbers read out of text, and payloads that read from
// anything.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/CoderFwd.h"
#include "core/Time.h"

namespace qv::contracts {

// A base-10 whole number: one optional "+" or "-", then one or more ASCII digits and nothing else,
// fitting a signed 64-bit integer. No spaces, separators or fractions; anything else gives none.
std::optional<std::int64_t> wholeNumber(std::string_view text);

// Whole milliseconds of a duration, the remainder dropped toward zero (1.9999 s gives 1999, -1.5 ms
// gives -1).
std::int64_t wholeMilliseconds(qv::Duration duration);

}  // namespace qv::contracts

// Declares the coding of an argument-less payload `Type` (written as "{}", read from any JSON value)
// in its namespace; QV_CONTRACT_ANY_PAYLOAD_CODING(Type) in a .cpp file defines it.
#define QV_CONTRACT_ANY_PAYLOAD(Type)                                                                        \
  std::expected<nlohmann::ordered_json, qv::EncodeError> encodeValue(const Type&, const qv::CodingContext&); \
  std::expected<void, qv::DecodeError> decodeValue(const nlohmann::ordered_json&, Type&,                     \
                                                   const qv::CodingContext&, qv::CodingPath&);

#define QV_CONTRACT_ANY_PAYLOAD_CODING(Type)                                                     \
  std::expected<nlohmann::ordered_json, qv::EncodeError> encodeValue(const Type&,                \
                                                                     const qv::CodingContext&) { \
    return nlohmann::ordered_json::object();                                                     \
  }                                                                                              \
  std::expected<void, qv::DecodeError> decodeValue(const nlohmann::ordered_json&, Type&,         \
                                                   const qv::CodingContext&, qv::CodingPath&) {  \
    return {};                                                                                   \
  }
