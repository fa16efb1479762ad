// How long a client waits before its next attempt to re-establish a lost connection: a schedule of delays
// by attempt, each spread at random around its entry.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace qv::transport {

class ReconnectPolicy {
 public:
  using Duration = std::chrono::nanoseconds;
  // Draws a uniform integer in 0...2^53 inclusive.
  using RandomSource = std::function<std::uint64_t()>;

  // An empty schedule or a fraction outside 0...1 is a programming error.
  ReconnectPolicy(std::vector<Duration> schedule, double jitterFraction);

  // Attempt 1 is the first retry; attempts below 1 use the first entry, attempts past the end the last.
  Duration delay(std::int64_t attempt) const;
  Duration delay(std::int64_t attempt, const RandomSource& random) const;
  Duration maximumDelay() const { return schedule_.back(); }

  const std::vector<Duration>& schedule() const { return schedule_; }
  double jitterFraction() const { return jitterFraction_; }

 private:
  std::vector<Duration> schedule_;
  double jitterFraction_;
};

}  // namespace qv::transport
