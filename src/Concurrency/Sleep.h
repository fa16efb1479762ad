// Waiting for a span of time that a stop request cuts short.
#pragma once

#include <chrono>

#include "Concurrency/Async.h"

namespace qv::concurrency {

// Waits `duration` on the caller's executor. Gives true when the whole span has passed and false when a
// stop request on `token` ended the wait early (at once if the token is already stopped).
Async<bool> sleepFor(std::chrono::steady_clock::duration duration, CancelToken token);

}  // namespace qv::concurrency
