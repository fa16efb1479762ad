// Answers latency echoes byte for byte, at most a steady rate per device, so that echoes cannot be used
// to make the agent do unbounded work.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "AgentCore/ServiceRequest.h"
#include "Concurrency/Actor.h"
#include "Concurrency/Badge.h"
#include "core/Bytes.h"
#include "core/Time.h"
#include "domain/Identifiers.h"

namespace qv::agent {

class LatencyEchoResponder final : public concurrency::Actor, public std::enable_shared_from_this<LatencyEchoResponder> {
 public:
  using WallClock = std::function<Timestamp()>;

  static constexpr std::size_t maximumPayloadBytes = 64;
  // Devices with a bucket; the one that asked least recently makes room for a new one.
  static constexpr std::size_t maximumBuckets = 32;

  static std::shared_ptr<LatencyEchoResponder> make(const concurrency::Executor& executor, std::int64_t perSecond,
                                                    WallClock now);
  LatencyEchoResponder(concurrency::Badge<LatencyEchoResponder>, const concurrency::Executor& executor,
                       std::int64_t perSecond, WallClock now);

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

  ServiceOutcome answerOnStrand(qv::Bytes payload, domain::DeviceID device);
  bool takeTokenOnStrand(domain::DeviceID device);

  std::unordered_map<domain::DeviceID, Bucket> buckets_;
  const double perSecond_;
  const WallClock now_;
};

inline const ServiceFailure LatencyEchoResponder::rateLimited{"RATE_LIMITED", "protocol", true, {}};

}  // namespace qv::agent
