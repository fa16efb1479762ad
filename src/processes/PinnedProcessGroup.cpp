// Ending a pinned process group: signals sent only while its leader's pidfd shows it alive.
#include "processes/PinnedProcessGroup.h"

#include <signal.h>

#include <functional>

#include "ChildProcess/ProcessTreeTerminator.h"
#include "platform/posix/SystemCalls.h"

namespace qv::processes {

namespace posix = platform::posix;

bool hasEnded(const platform::posix::UniqueFd& pidfd) {
  auto ended = posix::pidfdHasEnded(pidfd.get());
  return !ended || *ended;
}

concurrency::Async<void> endPinnedGroup(std::shared_ptr<platform::posix::UniqueFd> pidfd, std::int32_t leader,
                                        std::chrono::steady_clock::duration grace) {
  std::function<concurrency::Async<bool>()> isAlive = [pidfd]() -> concurrency::Async<bool> {
    co_return !hasEnded(*pidfd);
  };
  std::function<void(int)> send = [pidfd, leader](int signal) {
    if (!hasEnded(*pidfd)) (void)posix::killpg(leader, signal);
  };
  childprocess::ProcessTreeTerminator terminator{grace, std::chrono::milliseconds(50)};
  co_await terminator.terminate(SIGTERM, std::move(isAlive), std::move(send));
}

}  // namespace qv::processes
