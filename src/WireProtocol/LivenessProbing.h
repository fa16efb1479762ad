// The keep-alive's view of whatever can prove that the peer of a connection is alive.
#pragma once

#include <expected>

#include "Concurrency/Async.h"
#include "core/Error.h"

namespace qv::wire {

// One probe: completes when the peer proved alive, fails otherwise. The keep-alive counts a completion
// as an answered probe (with its round trip) and a failure as a missed one.
class LivenessProbing {
 public:
  virtual ~LivenessProbing() = default;
  virtual qv::concurrency::Async<std::expected<void, qv::ErrorInfo>> probeLiveness(qv::concurrency::CancelToken token) = 0;
};

}  // namespace qv::wire
