// Shared helpers of the contract tests: compact JSON text of a value, a value read from JSON text, a round trip,
// and the golden wire texts under tests/contracts/golden.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <string>
#include <string_view>

#include "core/Coder.h"
#include "core/Time.h"
#include "support/Expected.h"
#include "support/GoldenTexts.h"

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

// The instant a unit stamps its samples with when one time serves them all.
inline const qv::Timestamp at = sampleTime();

inline qv::Uuid uuid(std::string_view text) {
  return *qv::Uuid::parse(text);
}

// The workspace the file and database samples address, as the wire writes it.
inline constexpr std::string_view workspaceText = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

namespace detail {

template <class Case, class Union, std::size_t... J>
constexpr std::optional<std::size_t> positionIn(std::index_sequence<J...>) {
  std::optional<std::size_t> found;
  ((std::is_same_v<Case, std::variant_alternative_t<J, Union>> ? (void)(found = J) : (void)0), ...);
  return found;
}

template <class A, class B, std::size_t... I>
constexpr std::pair<std::size_t, bool> sharedCases(std::index_sequence<I...>) {
  std::size_t shared = 0;
  bool aligned = true;
  const auto one = [&](std::size_t index, std::optional<std::size_t> position) {
    if (!position) return;
    ++shared;
    aligned = aligned && *position == index;
  };
  (one(I, positionIn<std::variant_alternative_t<I, A>, B>(std::make_index_sequence<std::variant_size_v<B>>{})), ...);
  return {shared, aligned};
}

}  // namespace detail

// How many case structs two unions share, and whether each shared one sits at the same position in both:
// a device-side mirror that reuses the domain's cases keeps the domain's order.
template <class A, class B>
constexpr std::pair<std::size_t, bool> sharedCases() {
  return detail::sharedCases<A, B>(std::make_index_sequence<std::variant_size_v<A>>{});
}

inline std::filesystem::path goldenFolder(std::string_view area) { return qv::test::goldenRoot("contracts") / area; }

// The canonical golden text golden/<area>/<name>.json, as "WorkspaceDTO.minimal".
inline std::string golden(std::string_view area, std::string_view name) {
  const auto file = goldenFolder(area) / (std::string(name) + ".json");
  EXPECT_TRUE(std::filesystem::is_regular_file(file)) << "no golden text " << file;
  return qv::test::readGoldenFile(file);
}

// A text of golden/<area>/lenient/, which reads as the canonical text of the same name.
inline std::string lenientGolden(std::string_view area, std::string_view name) {
  const auto file = goldenFolder(area) / "lenient" / (std::string(name) + ".json");
  EXPECT_TRUE(std::filesystem::is_regular_file(file)) << "no lenient text " << file;
  return qv::test::readGoldenFile(file);
}

// A text of golden/<area>/refused/, for tests that look at more than the refusal itself.
inline std::string refusedGolden(std::string_view area, std::string_view name) {
  const auto file = goldenFolder(area) / "refused" / (std::string(name) + ".json");
  EXPECT_TRUE(std::filesystem::is_regular_file(file)) << "no refused text " << file;
  return qv::test::readGoldenFile(file);
}

// Every golden text of one type in one area: canonical texts read and write back byte for byte,
// lenient texts read and write back as the canonical text of the same name, refused texts fail at
// the expected path with the expected message. Dates take the form of `context`.
template <class T>
void checkGoldenTexts(std::string_view area, std::string_view type,
                      const qv::CodingContext& context = qv::CodingContext::wire()) {
  const auto folder = goldenFolder(area);
  const auto canonical = qv::test::goldenFiles(folder, type);
  EXPECT_FALSE(canonical.empty()) << "no golden text for " << type << " in " << folder;
  for (const auto& file : canonical) {
    SCOPED_TRACE(file.filename().string());
    const auto text = qv::test::readGoldenFile(file);
    const auto value = qv::decodeText<T>(text, context);
    QV_ASSERT_OK(value);
    const auto written = qv::encodeText(*value, context);
    QV_ASSERT_OK(written);
    EXPECT_EQ(*written, text);
  }
  for (const auto& file : qv::test::goldenFiles(folder / "lenient", type)) {
    SCOPED_TRACE("lenient/" + file.filename().string());
    const auto reference = folder / file.filename();
    ASSERT_TRUE(std::filesystem::is_regular_file(reference)) << "a lenient text needs a canonical twin";
    const auto value = qv::decodeText<T>(qv::test::readGoldenFile(file), context);
    QV_ASSERT_OK(value);
    const auto written = qv::encodeText(*value, context);
    QV_ASSERT_OK(written);
    EXPECT_EQ(*written, qv::test::readGoldenFile(reference));
  }
  const auto expectations = qv::test::expectedRefusals(folder / "refused");
  for (const auto& file : qv::test::goldenFiles(folder / "refused", type)) {
    SCOPED_TRACE("refused/" + file.filename().string());
    const auto expected = expectations.find(file.filename().string());
    const auto value = qv::decodeText<T>(qv::test::readGoldenFile(file), context);
    ASSERT_FALSE(value) << "read although it must be refused";
    ASSERT_NE(expected, expectations.end()) << "refused/failures.txt has no line for it; it fails with:\n"
                                            << file.filename().string() << " " << value.error().path << " "
                                            << value.error().message;
    EXPECT_EQ(value.error().path, expected->second.path);
    EXPECT_EQ(value.error().message, expected->second.message);
  }
}

}  // namespace qv::contracts::testing
