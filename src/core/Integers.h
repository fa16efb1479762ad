// Integer arithmetic that never overflows: checked forms that report overflow and saturating forms.
#pragma once

#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <utility>

namespace qv {

template <std::integral T>
constexpr std::optional<T> checkedAdd(T a, T b) {
  T result;
  if (__builtin_add_overflow(a, b, &result)) return std::nullopt;
  return result;
}

template <std::integral T>
constexpr std::optional<T> checkedSub(T a, T b) {
  T result;
  if (__builtin_sub_overflow(a, b, &result)) return std::nullopt;
  return result;
}

template <std::integral T>
constexpr std::optional<T> checkedMul(T a, T b) {
  T result;
  if (__builtin_mul_overflow(a, b, &result)) return std::nullopt;
  return result;
}

template <std::integral T>
constexpr T saturatingAdd(T a, T b) {
  T result;
  if (!__builtin_add_overflow(a, b, &result)) return result;
  if constexpr (std::is_signed_v<T>)
    return b < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  else
    return std::numeric_limits<T>::max();
}

template <std::integral T>
constexpr T saturatingSub(T a, T b) {
  T result;
  if (!__builtin_sub_overflow(a, b, &result)) return result;
  if constexpr (std::is_signed_v<T>)
    return b > 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  else
    return T{0};
}

template <std::integral T>
constexpr T saturatingMul(T a, T b) {
  T result;
  if (!__builtin_mul_overflow(a, b, &result)) return result;
  if constexpr (std::is_signed_v<T>)
    return ((a < 0) != (b < 0)) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  else
    return std::numeric_limits<T>::max();
}

// The value of an integral type that holds `value` exactly, or none (3.0 gives 3; 3.5, NaN and
// values beyond the type's range give none).
template <std::integral T>
std::optional<T> exactInteger(double value) {
  if (!std::isfinite(value) || std::trunc(value) != value) return std::nullopt;
  // Compare in double against the range bounds; 2^63 and 2^64 are exact doubles.
  constexpr double low = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double highExclusive = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
  if (value < low || value >= highExclusive) return std::nullopt;
  return static_cast<T>(value);
}

// An integer of another type converted when it fits.
template <std::integral To, std::integral From>
constexpr std::optional<To> narrow(From value) {
  if (!std::in_range<To>(value)) return std::nullopt;
  return static_cast<To>(value);
}

}  // namespace qv
