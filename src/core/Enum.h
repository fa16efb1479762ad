// Enumerations with raw texts (strict or tolerant) and sets of enumeration cases.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/Preprocessor.h"

#define QV_ENUM_NAME_(context, name) #name
#define QV_ENUM_PAIR_CASE_(context, pair) QV_ENUM_PAIR_CASE_2_ pair
#define QV_ENUM_PAIR_CASE_2_(name, raw) name
#define QV_ENUM_PAIR_RAW_(context, pair) QV_ENUM_PAIR_RAW_2_ pair
#define QV_ENUM_PAIR_RAW_2_(name, raw) raw

// QV_ENUM(AccessMode, readOnly, readWrite): an enum class whose raw texts are its case names.
#define QV_ENUM(Name, ...)                                                                       \
  enum class Name : std::uint8_t { __VA_ARGS__ };                                                \
  [[maybe_unused]] constexpr auto qvEnumRawValues(Name) {                                       \
    return std::to_array<std::string_view>({QV_FOR_EACH(QV_ENUM_NAME_, _, __VA_ARGS__)});        \
  }

// The same inside a struct or class.
#define QV_NESTED_ENUM(Name, ...)                                                                \
  enum class Name : std::uint8_t { __VA_ARGS__ };                                                \
  [[maybe_unused]] friend constexpr auto qvEnumRawValues(Name) {                                \
    return std::to_array<std::string_view>({QV_FOR_EACH(QV_ENUM_NAME_, _, __VA_ARGS__)});        \
  }

// QV_ENUM_RAW(InterfaceLanguage, (english, "en"), (russian, "ru")): raw texts other than the names.
#define QV_ENUM_RAW(Name, ...)                                                                   \
  enum class Name : std::uint8_t { QV_FOR_EACH(QV_ENUM_PAIR_CASE_, _, __VA_ARGS__) };            \
  [[maybe_unused]] constexpr auto qvEnumRawValues(Name) {                                       \
    return std::to_array<std::string_view>({QV_FOR_EACH(QV_ENUM_PAIR_RAW_, _, __VA_ARGS__)});    \
  }

#define QV_NESTED_ENUM_RAW(Name, ...)                                                            \
  enum class Name : std::uint8_t { QV_FOR_EACH(QV_ENUM_PAIR_CASE_, _, __VA_ARGS__) };            \
  [[maybe_unused]] friend constexpr auto qvEnumRawValues(Name) {                                \
    return std::to_array<std::string_view>({QV_FOR_EACH(QV_ENUM_PAIR_RAW_, _, __VA_ARGS__)});    \
  }

// After an enumeration: an unknown raw text reads as `fallback` instead of failing.
#define QV_ENUM_TOLERANT(Name, fallback) \
  [[maybe_unused]] constexpr Name qvEnumFallback(Name) { return Name::fallback; }
#define QV_NESTED_ENUM_TOLERANT(Name, fallback) \
  [[maybe_unused]] friend constexpr Name qvEnumFallback(Name) { return Name::fallback; }

namespace qv {

template <class E>
concept RawEnum = std::is_enum_v<E> && requires(E value) { qvEnumRawValues(value); };

template <class E>
concept TolerantEnum = RawEnum<E> && requires(E value) {
  { qvEnumFallback(value) } -> std::same_as<E>;
};

template <RawEnum E>
constexpr std::size_t caseCount() {
  return qvEnumRawValues(E{}).size();
}

template <RawEnum E>
constexpr std::string_view rawValue(E value) {
  return qvEnumRawValues(E{})[static_cast<std::size_t>(value)];
}

// The case whose raw text equals `text` exactly (case-sensitive), or none.
template <RawEnum E>
constexpr std::optional<E> fromRaw(std::string_view text) {
  const auto raws = qvEnumRawValues(E{});
  for (std::size_t index = 0; index < raws.size(); ++index)
    if (raws[index] == text) return static_cast<E>(index);
  return std::nullopt;
}

template <RawEnum E>
constexpr auto allCases() {
  std::array<E, caseCount<E>()> cases{};
  for (std::size_t index = 0; index < cases.size(); ++index) cases[index] = static_cast<E>(index);
  return cases;
}

// A set of cases of one enumeration; its JSON form is an array of raw texts in declaration order.
template <RawEnum E>
class EnumSet {
  static_assert(caseCount<E>() <= 64, "EnumSet holds at most 64 cases");

 public:
  using Element = E;
  constexpr EnumSet() = default;
  constexpr EnumSet(std::initializer_list<E> cases) {
    for (E value : cases) insert(value);
  }
  static constexpr EnumSet all() {
    EnumSet set;
    for (E value : allCases<E>()) set.insert(value);
    return set;
  }

  constexpr bool contains(E value) const { return bits_ & bit(value); }
  constexpr void insert(E value) { bits_ |= bit(value); }
  constexpr void erase(E value) { bits_ &= ~bit(value); }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr std::size_t size() const { return static_cast<std::size_t>(__builtin_popcountll(bits_)); }
  constexpr bool isSubset(const EnumSet& other) const { return (bits_ & ~other.bits_) == 0; }
  constexpr EnumSet unite(const EnumSet& other) const { return fromBits(bits_ | other.bits_); }
  constexpr EnumSet intersect(const EnumSet& other) const { return fromBits(bits_ & other.bits_); }
  constexpr EnumSet subtract(const EnumSet& other) const { return fromBits(bits_ & ~other.bits_); }
  // The members in declaration order.
  std::vector<E> cases() const {
    std::vector<E> out;
    for (E value : allCases<E>())
      if (contains(value)) out.push_back(value);
    return out;
  }

  friend constexpr bool operator==(const EnumSet&, const EnumSet&) = default;

 private:
  static constexpr std::uint64_t bit(E value) { return std::uint64_t{1} << static_cast<unsigned>(value); }
  static constexpr EnumSet fromBits(std::uint64_t bits) {
    EnumSet set;
    set.bits_ = bits;
    return set;
  }
  std::uint64_t bits_ = 0;
};

}  // namespace qv

// A case whose name is a C++ keyword ("default", "private", "delete") is declared with
// QV_ENUM_RAW and a trailing underscore: QV_ENUM_RAW(Mode, (default_, "default"), (strict, "strict")).
