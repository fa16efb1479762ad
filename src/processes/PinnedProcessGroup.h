// Ends a process group that the agent did not start, pinned by its leader's pidfd.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "Concurrency/Async.h"
#include "platform/posix/UniqueFd.h"

namespace qv::processes {

// SIGTERM to the group led by `leader`, then SIGKILL after `grace` while it lasts. The group is signalled
// only while the leader behind `pidfd` is alive, so a group id reused after it ended is never hit.
concurrency::Async<void> endPinnedGroup(std::shared_ptr<platform::posix::UniqueFd> pidfd, std::int32_t leader,
                                        std::chrono::steady_clock::duration grace);

// True when the process behind `pidfd` has ended or cannot be asked.
bool hasEnded(const platform::posix::UniqueFd& pidfd);

}  // namespace qv::processes
