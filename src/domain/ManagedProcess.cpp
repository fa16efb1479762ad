// Managed-process states and the restart back-off.
#include "domain/ManagedProcess.h"

#include <algorithm>
#include <chrono>

#include "core/Integers.h"

namespace qv::domain {

bool isActive(const ManagedProcessState& state) {
  return !qv::is<ManagedProcessStateCase::stopped>(state) && !qv::is<ManagedProcessStateCase::crashed>(state);
}

std::optional<ProcessID> pid(const ManagedProcessState& state) {
  if (auto running = qv::as<ManagedProcessStateCase::running>(state)) return running->pid;
  return std::nullopt;
}

std::optional<qv::Duration> restartDelay(const RestartPolicy& policy, std::int64_t attempt) {
  const auto* onFailure = qv::as<RestartPolicyCase::onFailure>(policy);
  if (!onFailure || attempt <= 0 || attempt > onFailure->maxAttempts) return std::nullopt;
  // The factor stops doubling at attempt 17.
  const std::int64_t exponent = std::min<std::int64_t>(attempt, 17) - 1;
  const qv::Duration raw(qv::saturatingMul<qv::Duration::rep>(onFailure->backoff.count(), std::int64_t{1} << exponent));
  constexpr qv::Duration ceiling = std::chrono::seconds(60);
  return std::min(raw, ceiling);
}

ManagedProcess ManagedProcess::updating(ManagedProcessState newState, std::optional<ExitInfo> exit) const {
  ManagedProcess copy = *this;
  copy.state = std::move(newState);
  if (exit) copy.lastExit = std::move(exit);
  return copy;
}

}  // namespace qv::domain
