// Answers latency echoes byte for byte, at most a steady rate per device, so that echoes cannot be used
// to make the agent do unbounded work. It never suspends, so a mutex guards the buckets and an echo is
// answered on the caller's thread, with no hop to a strand and back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "AgentCore/ServiceRequest.h"
#include "Concurrency/Async.h"
#include "core/Bytes.h"
#include "core/Time.h"
#include "domain/Identifiers.h"

namespace qv::agent {

class LatencyEchoResponder final {
 public:
  using WallClock = std::function<Timestamp()>;

  static constexpr std::size_t maximumPayloadBytes = 64;
  // Devices with a bucket; the one that asked least recently makes room for a new one.
  static constexpr std::size_t maximumBuckets = 32;

  static std::shared_ptr<LatencyEchoResponder> make(std::int64_t perSecond, WallClock now);
  LatencyEchoResponder(std::int64_t perSecond, WallClock now);

  // The payload back as a response, "MALFORMED_MESSAGE" above 64 bytes (no token taken), or the
  // retryable "RATE_LIMITED" once the device's bucket is empty.
  concurrency::Async<ServiceOutcome> answer(qv::Bytes payload, domain::DeviceID device);
  // Whether the device may be answered now; takes a token when it may.
  concurrency::Async<bool> takeToken(domain::DeviceID device);

  static const ServiceFailure rateLimited;

 private:
  struct Bucket {
    double tokens = 0;
    Timestamp refilledAt;
  };

  ServiceOutcome answerNow(qv::Bytes payload, domain::DeviceID device);
  bool takeTokenNow(domain::DeviceID device);

  std::mutex mutex_;
  std::unordered_map<domain::DeviceID, Bucket> buckets_;
  const double perSecond_;
  const WallClock now_;
};

inline const ServiceFailure LatencyEchoResponder::rateLimited{"RATE_LIMITED", "protocol", true, {}};

}  // namespace qv::agent
