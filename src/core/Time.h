// Points in time as integer microseconds since 1970, injectable clocks, and the wire's rounding rules.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace qv {

using Timestamp = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;
using Duration = std::chrono::nanoseconds;

constexpr Timestamp timestampFromMicroseconds(std::int64_t microseconds) {
  return Timestamp(std::chrono::microseconds(microseconds));
}
constexpr std::int64_t microsecondsSince1970(Timestamp time) { return time.time_since_epoch().count(); }

// Whole milliseconds since 1970, rounded half away from zero (1000.5 ms gives 1001, -0.5 ms gives -1).
std::int64_t toWireMilliseconds(Timestamp time);
// The time of a wire millisecond count; none when it lies outside the range a Timestamp holds.
std::optional<Timestamp> fromWireMilliseconds(std::int64_t milliseconds);
// Whole seconds since 1970, rounded down (1.9 s gives 1, -0.5 s gives -1).
std::int64_t floorSeconds(Timestamp time);
// Seconds since 1970 as a floating-point number, and back (none when not finite or out of range).
double toSecondsSince1970(Timestamp time);
std::optional<Timestamp> fromSecondsSince1970(double seconds);

// A timestamp moved by a duration, held at the ends of the representable range instead of overflowing.
Timestamp saturatingAdd(Timestamp time, Duration span);
// A duration scaled by a factor, held at the largest duration instead of overflowing.
Duration saturatingMultiply(Duration span, double factor);

// Wall time, injected so that tests can set it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Timestamp now() const = 0;
};

class SystemClock final : public Clock {
 public:
  Timestamp now() const override;
  // One shared instance for code that has nothing to inject.
  static const SystemClock& shared();
};

// A clock that tests set and advance by hand; safe to read from several threads.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Timestamp start = timestampFromMicroseconds(1'700'000'000'000'000)) : now_(start) {}
  Timestamp now() const override;
  void set(Timestamp time);
  void advance(Duration span);

 private:
  mutable std::mutex mutex_;
  Timestamp now_;
};

}  // namespace qv
