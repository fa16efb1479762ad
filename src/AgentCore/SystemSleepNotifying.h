// What the sleep announcer needs of the system: a permit for each pending system sleep, and whether
// the computer is fully awake.
#pragma once

#include <functional>

#include "Concurrency/AsyncStream.h"

namespace qv::agent {

// One pending system sleep; `grant` lets it go ahead and may be called from any thread, once.
struct SleepPermit {
  std::function<void()> grant;
};

class SystemSleepNotifying {
 public:
  virtual ~SystemSleepNotifying() = default;
  // One stream at a time: a new one takes over and the previous one receives nothing more.
  virtual concurrency::AsyncStream<SleepPermit> sleepPermits() = 0;
};

class FullWakeProbing {
 public:
  virtual ~FullWakeProbing() = default;
  virtual bool isFullyAwake() = 0;
};

}  // namespace qv::agent
