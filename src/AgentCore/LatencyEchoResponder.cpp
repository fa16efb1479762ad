// Per-device token buckets for latency echoes.
#include "AgentCore/LatencyEchoResponder.h"

#include <algorithm>
#include <chrono>

namespace qv::agent {

using concurrency::Async;

std::shared_ptr<LatencyEchoResponder> LatencyEchoResponder::make(std::int64_t perSecond, WallClock now) {
  return std::make_shared<LatencyEchoResponder>(perSecond, std::move(now));
}

LatencyEchoResponder::LatencyEchoResponder(std::int64_t perSecond, WallClock now)
    : perSecond_(static_cast<double>(perSecond)), now_(std::move(now)) {}

Async<ServiceOutcome> LatencyEchoResponder::answer(qv::Bytes payload, domain::DeviceID device) {
  // Named first: g++ 12 warns wrongly of a freed temporary when the call is returned directly.
  auto outcome = answerNow(std::move(payload), std::move(device));
  co_return outcome;
}

Async<bool> LatencyEchoResponder::takeToken(domain::DeviceID device) {
  co_return takeTokenNow(std::move(device));
}

ServiceOutcome LatencyEchoResponder::answerNow(qv::Bytes payload, domain::DeviceID device) {
  if (payload.size() > maximumPayloadBytes) return failureOutcome(ServiceFailure::malformedMessage);
  if (!takeTokenNow(std::move(device))) return failureOutcome(rateLimited);
  return responseOutcome(std::move(payload), false);
}

bool LatencyEchoResponder::takeTokenNow(domain::DeviceID device) {
  const std::lock_guard lock(mutex_);
  const Timestamp now = now_();
  auto found = buckets_.find(device);
  Bucket bucket = found != buckets_.end() ? found->second : Bucket{perSecond_, now};
  // A clock that went back adds nothing.
  const double elapsed = std::max(0.0, std::chrono::duration<double>(now - bucket.refilledAt).count());
  bucket.tokens = std::min(perSecond_, bucket.tokens + elapsed * perSecond_);
  bucket.refilledAt = now;
  const bool allowed = bucket.tokens >= 1;
  if (allowed) bucket.tokens -= 1;
  if (found == buckets_.end() && buckets_.size() >= maximumBuckets) {
    auto oldest = std::min_element(buckets_.begin(), buckets_.end(), [](const auto& left, const auto& right) {
      return left.second.refilledAt < right.second.refilledAt;
    });
    buckets_.erase(oldest);
  }
  buckets_[device] = bucket;
  return allowed;
}

}  // namespace qv::agent
