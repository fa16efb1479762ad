// Waits that keep counting while the machine sleeps (CLOCK_BOOTTIME), for holds, grace periods and deadlines.
#pragma once

#include <chrono>

#include "Concurrency/Async.h"

namespace qv::transport {

// Waits `duration` of boot-clock time on the caller's executor. True when the whole span passed, false
// when a stop request on `token` ended it early.
concurrency::Async<bool> sleepCountingSuspend(std::chrono::nanoseconds duration, concurrency::CancelToken token);

// The boot clock's reading: monotonic, counting suspended time.
std::chrono::nanoseconds bootClockNow();

}  // namespace qv::transport
