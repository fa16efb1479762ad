// Shared helpers of the contract tests: compact JSON text of a value, a value read from JSON text, a round trip.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/Coder.h"
#include "core/Time.h"

namespace qv::contracts::testing {

// The wire's compact JSON text of a value; fails the test when it cannot be written.
template <class T>
std::string jsonText(const T& value) {
  auto text = qv::encodeText(value, qv::CodingContext::wire());
  EXPECT_TRUE(text.has_value()) << (text ? "" : text.error().path + ": " + text.error().message);
  return text ? *text : std::string();
}

// The value read from JSON text by the wire's rules, or none when the payload is refused.
template <class T>
std::optional<T> fromJson(std::string_view text) {
  auto value = qv::decodeText<T>(text, qv::CodingContext::wire());
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Writes a value and reads it back, expecting the same value.
template <class T>
void expectRoundTrip(const T& sample) {
  const auto text = jsonText(sample);
  EXPECT_EQ(fromJson<T>(text), sample) << text;
}

// 2023-11-14T22:13:20Z, a whole millisecond.
inline qv::Timestamp sampleTime(std::int64_t plusMilliseconds = 0) {
  return qv::timestampFromMicroseconds((1'700'000'000'000 + plusMilliseconds) * 1000);
}

inline qv::Uuid uuid(std::string_view text) {
  return *qv::Uuid::parse(text);
}

}  // namespace qv::contracts::testing
