// The clock every time-aware security object takes: a closure returning the current wall time.
#pragma once

#include <functional>

#include "core/Time.h"

namespace qv::security {

using WallClock = std::function<qv::Timestamp()>;

inline WallClock systemWallClock() {
  return [] { return qv::SystemClock::shared().now(); };
}

}  // namespace qv::security
