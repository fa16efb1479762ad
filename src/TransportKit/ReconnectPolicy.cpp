// Delays drawn around the schedule with the system's secure random source or the caller's.
#include "TransportKit/ReconnectPolicy.h"

#include <gnutls/crypto.h>

#include <algorithm>
#include <cmath>

#include "core/Error.h"

namespace qv::transport {

namespace {

constexpr std::uint64_t twoToThe53 = std::uint64_t{1} << 53;

// Uniform in 0...2^53 inclusive, by rejection, so no value is favoured.
std::uint64_t secureDraw() {
  for (;;) {
    std::uint64_t value = 0;
    QV_PRECONDITION(gnutls_rnd(GNUTLS_RND_NONCE, &value, sizeof value) == 0);
    value &= (twoToThe53 << 1) - 1;  // 54 bits: 0 ... 2^54 - 1
    if (value <= twoToThe53) return value;
  }
}

}  // namespace

ReconnectPolicy::ReconnectPolicy(std::vector<Duration> schedule, double jitterFraction)
    : schedule_(std::move(schedule)), jitterFraction_(jitterFraction) {
  QV_PRECONDITION(!schedule_.empty() && jitterFraction_ >= 0 && jitterFraction_ <= 1);
}

ReconnectPolicy::Duration ReconnectPolicy::delay(std::int64_t attempt) const { return delay(attempt, secureDraw); }

ReconnectPolicy::Duration ReconnectPolicy::delay(std::int64_t attempt, const RandomSource& random) const {
  const auto last = static_cast<std::int64_t>(schedule_.size()) - 1;
  const Duration base = schedule_[static_cast<std::size_t>(std::clamp<std::int64_t>(attempt - 1, 0, last))];
  if (jitterFraction_ == 0 || base <= Duration::zero()) return base;
  const double seconds = std::chrono::duration<double>(base).count();
  const double spread = jitterFraction_ * seconds;
  const std::uint64_t k = random();
  const double offset = k >= twoToThe53 ? spread : 2 * spread * std::ldexp(static_cast<double>(k), -53) - spread;
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(std::max(seconds + offset, 0.0)));
}

}  // namespace qv::transport
