// Rounding between the wire's forms of time and microsecond timestamps.
#include "core/Time.h"

#include <cmath>
#include <limits>

#include "core/Integers.h"

namespace qv {

std::int64_t toWireMilliseconds(Timestamp time) {
  const std::int64_t micros = microsecondsSince1970(time);
  const std::int64_t whole = micros / 1000;
  const std::int64_t rest = micros % 1000;  // same sign as micros
  if (rest >= 500) return whole + 1;
  if (rest <= -500) return whole - 1;
  return whole;
}

std::optional<Timestamp> fromWireMilliseconds(std::int64_t milliseconds) {
  const auto micros = checkedMul<std::int64_t>(milliseconds, 1000);
  if (!micros) return std::nullopt;
  return timestampFromMicroseconds(*micros);
}

std::int64_t floorSeconds(Timestamp time) {
  const std::int64_t micros = microsecondsSince1970(time);
  std::int64_t seconds = micros / 1'000'000;
  if (micros % 1'000'000 < 0) --seconds;
  return seconds;
}

double toSecondsSince1970(Timestamp time) {
  const std::int64_t micros = microsecondsSince1970(time);
  // Whole seconds and the fraction apart, so that large values keep their microseconds where a
  // double can hold them.
  const std::int64_t seconds = micros / 1'000'000;
  const std::int64_t fraction = micros % 1'000'000;
  return static_cast<double>(seconds) + static_cast<double>(fraction) / 1e6;
}

std::optional<Timestamp> fromSecondsSince1970(double seconds) {
  if (!std::isfinite(seconds)) return std::nullopt;
  const double micros = std::round(seconds * 1e6);
  if (micros < -9.2e18 || micros > 9.2e18) return std::nullopt;
  return timestampFromMicroseconds(static_cast<std::int64_t>(micros));
}

Timestamp saturatingAdd(Timestamp time, Duration span) {
  const std::int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(span).count();
  return timestampFromMicroseconds(qv::saturatingAdd(microsecondsSince1970(time), micros));
}

Duration saturatingMultiply(Duration span, double factor) {
  const double product = static_cast<double>(span.count()) * factor;
  if (std::isnan(product)) return Duration::zero();
  if (product >= static_cast<double>(std::numeric_limits<Duration::rep>::max())) return Duration::max();
  if (product <= static_cast<double>(std::numeric_limits<Duration::rep>::min())) return Duration::min();
  return Duration(static_cast<Duration::rep>(product));
}

Timestamp SystemClock::now() const {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

const SystemClock& SystemClock::shared() {
  static const SystemClock clock;
  return clock;
}

Timestamp ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::set(Timestamp time) {
  std::lock_guard lock(mutex_);
  now_ = time;
}

void ManualClock::advance(Duration span) {
  std::lock_guard lock(mutex_);
  now_ = saturatingAdd(now_, span);
}

}  // namespace qv
