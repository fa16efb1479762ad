// Moments the agent core's tests set: one fixed epoch, and moments given as seconds since 1970.
#pragma once

#include "core/Time.h"

namespace qv::agent {

inline const qv::Timestamp epoch = qv::timestampFromMicroseconds(1'700'000'000'000'000);

inline Timestamp at(double seconds) {
  return *fromSecondsSince1970(seconds);
}

}  // namespace qv::agent
