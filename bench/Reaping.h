// Ending a benchmark's child process within a bound, so that an anchor that hangs on its way out cannot
// hold the run.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace qv::bench {

// Waits up to `grace` for the child to end by itself, then kills it; either way it is reaped. True when it
// ended by itself.
inline bool reapWithin(pid_t child, std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t ended = ::waitpid(child, nullptr, WNOHANG);
    if (ended == child || ended < 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return false;
}

}  // namespace qv::bench
