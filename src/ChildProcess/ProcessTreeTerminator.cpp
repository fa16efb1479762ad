// Process-group termination and session process groups.
#include "ChildProcess/ProcessTreeTerminator.h"

#include <signal.h>
#include <cerrno>

#include "Concurrency/Sleep.h"
#include "platform/posix/SystemCalls.h"

namespace qv::childprocess {

using concurrency::Async;

namespace {

// The shared loop of both forms: `probe` and `send` are copies owned by this frame.
Async<ProcessTreeTerminator::Outcome> terminateWith(std::chrono::steady_clock::duration grace,
                                                    std::chrono::steady_clock::duration poll, int signal,
                                                    std::function<Async<bool>()> probe,
                                                    std::function<void(int)> send) {
  using Outcome = ProcessTreeTerminator::Outcome;
  const bool aliveAtStart = co_await probe();
  if (!aliveAtStart) co_return Outcome::alreadyGone;
  send(signal);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    const bool beforeDeadline = std::chrono::steady_clock::now() < deadline;
    const bool alive = co_await probe();
    if (!alive) co_return Outcome::terminated;
    if (!beforeDeadline) {
      send(SIGKILL);
      co_return Outcome::killed;
    }
    // An empty token: nothing cuts the pause short.
    co_await concurrency::sleepFor(poll, {});
  }
}

Async<bool> probeGroup(pid_t processGroup) {
  co_return ProcessTreeTerminator::isGroupAlive(processGroup);
}

}  // namespace

bool ProcessTreeTerminator::isGroupAlive(pid_t processGroup) {
  if (processGroup <= 0) return false;
  auto probed = platform::posix::killpg(processGroup, 0);
  return probed || probed.error().code == EPERM;
}

Async<ProcessTreeTerminator::Outcome> ProcessTreeTerminator::terminate(pid_t processGroup, int signal) const {
  return terminateWith(
      grace, poll, signal, [processGroup] { return probeGroup(processGroup); },
      [processGroup](int sent) { (void)platform::posix::killpg(processGroup, sent); });
}

Async<ProcessTreeTerminator::Outcome> ProcessTreeTerminator::terminate(int signal,
                                                                       std::function<Async<bool>()> isAlive,
                                                                       std::function<void(int)> send) const {
  return terminateWith(grace, poll, signal, std::move(isAlive), std::move(send));
}

const platform::ProcessTable& SessionProcesses::systemTable() {
  static const platform::ProcfsProcessTable table;
  return table;
}

std::vector<platform::ProcessRecord> SessionProcesses::currentUserProcesses(
    const platform::ProcessTable& table) {
  return table.currentUserProcesses();
}

std::set<pid_t> SessionProcesses::processGroups(pid_t session, const platform::ProcessTable& table) {
  std::set<pid_t> groups;
  if (session <= 1) return groups;
  for (const auto& record : table.currentUserProcesses())
    if (record.processGroup > 1 && record.session == session) groups.insert(record.processGroup);
  return groups;
}

std::int64_t SessionProcesses::signalGroups(pid_t session, int signal, const platform::ProcessTable& table) {
  std::int64_t delivered = 0;
  for (pid_t group : processGroups(session, table))
    if (platform::posix::killpg(group, signal)) ++delivered;
  return delivered;
}

}  // namespace qv::childprocess
