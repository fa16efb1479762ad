// The process sampler: table reads off the actor, CPU shares and command lines from its two caches.
#include "processes/ProcessSampler.h"

#include <chrono>

namespace qv::processes {

using concurrency::Async;

std::expected<ProcessSampler::Collected, platform::ProcessEnumerationFailure> collectProcesses(
    const platform::ProcessEnumerating& source,
    const std::map<std::int32_t, ProcessSampler::CachedCommand>& known) {
  auto processes = source.processes();
  if (!processes) return std::unexpected(processes.error());
  ProcessSampler::Collected collected;
  for (const auto& process : *processes) {
    auto cached = known.find(process.pid);
    if (cached != known.end() && cached->second.startedAt == process.startedAt) {
      collected.commands.emplace(process.pid, cached->second);
      continue;
    }
    auto command = source.command(process.pid);
    collected.commands.emplace(
        process.pid, ProcessSampler::CachedCommand{command ? *command : process.name, process.startedAt});
  }
  collected.processes = std::move(*processes);
  return collected;
}

double cpuPercent(std::uint64_t cpuTimeNanoseconds, qv::Timestamp startedAt, qv::Timestamp now,
                  std::optional<std::uint64_t> previousCpuTime, std::optional<qv::Timestamp> previousAt) {
  auto since = previousAt && previousCpuTime ? *previousAt : startedAt;
  auto used = previousAt && previousCpuTime
                  ? (cpuTimeNanoseconds > *previousCpuTime ? cpuTimeNanoseconds - *previousCpuTime : 0)
                  : cpuTimeNanoseconds;
  double elapsed = std::chrono::duration<double>(now - since).count();
  if (elapsed <= 0) return 0;
  return static_cast<double>(used) / (elapsed * 1e9) * 100;
}

std::shared_ptr<ProcessSampler> ProcessSampler::make(
    const concurrency::Executor& executor, std::shared_ptr<const platform::ProcessEnumerating> source,
    std::shared_ptr<concurrency::BlockingIOExecutor> blocking, Now now) {
  return concurrency::makeActor<ProcessSampler>(executor, std::move(source), std::move(blocking),
                                                std::move(now));
}

ProcessSampler::ProcessSampler(concurrency::Badge<ProcessSampler>, const concurrency::Executor& executor,
                               std::shared_ptr<const platform::ProcessEnumerating> source,
                               std::shared_ptr<concurrency::BlockingIOExecutor> blocking, Now now)
    : Actor(executor), source_(std::move(source)), blocking_(std::move(blocking)), now_(std::move(now)) {}

Async<std::expected<std::vector<domain::ProcessSnapshot>, domain::ProcessError>> ProcessSampler::snapshot(
    bool includeForeign) {
  return onStrand(&ProcessSampler::snapshotOnStrand, includeForeign);
}

Async<std::expected<bool, domain::ProcessError>> ProcessSampler::isOwnedByUser(std::int32_t pid) {
  return onStrand(&ProcessSampler::isOwnedByUserOnStrand, pid);
}

// On the strand; the table is read off it, so overlapping snapshots each work from the caches as they
// stood when their read began, and the last to finish leaves its caches behind.
Async<std::expected<std::vector<domain::ProcessSnapshot>, domain::ProcessError>>
ProcessSampler::snapshotOnStrand(bool includeForeign) {
  auto job = [source = source_, known = commands_] { return collectProcesses(*source, known); };
  auto result = co_await blocking_->run(std::move(job));
  if (!result || !*result) co_return std::unexpected(domain::ProcessErrorCase::unavailable{});
  auto collected = std::move(**result);
  auto now = now_();
  auto user = source_->currentUserID();

  std::vector<domain::ProcessSnapshot> snapshots;
  std::map<std::int32_t, Observation> observations;
  for (const auto& process : collected.processes) {
    observations.insert_or_assign(process.pid,
                                  Observation{process.cpuTimeNanoseconds, now, process.startedAt});
    bool owned = process.userID == user;
    if (!includeForeign && !owned) continue;
    auto command = collected.commands.find(process.pid);
    std::optional<double> cpu;
    if (process.cpuTimeNanoseconds) {
      auto seen = previous_.find(process.pid);
      bool sameProcess = seen != previous_.end() && seen->second.startedAt == process.startedAt &&
                         seen->second.cpuTimeNanoseconds;
      cpu = cpuPercent(*process.cpuTimeNanoseconds, process.startedAt, now,
                       sameProcess ? seen->second.cpuTimeNanoseconds : std::nullopt,
                       sameProcess ? std::optional(seen->second.at) : std::nullopt);
    }
    snapshots.push_back(domain::ProcessSnapshot{
        .pid = domain::ProcessID(process.pid),
        .name = process.name,
        .command = command != collected.commands.end() ? command->second.text : process.name,
        .cpuPercent = cpu,
        .residentMemory = process.residentMemory,
        .startedAt = process.startedAt,
        .isOwnedByUser = owned,
    });
  }
  previous_ = std::move(observations);
  commands_ = std::move(collected.commands);
  co_return snapshots;
}

// On the strand; leaves both caches alone.
Async<std::expected<bool, domain::ProcessError>> ProcessSampler::isOwnedByUserOnStrand(std::int32_t pid) {
  auto job = [source = source_] { return source->processes(); };
  auto result = co_await blocking_->run(std::move(job));
  if (!result || !*result) co_return std::unexpected(domain::ProcessErrorCase::unavailable{});
  for (const auto& process : **result)
    if (process.pid == pid) co_return process.userID == source_->currentUserID();
  co_return std::unexpected(domain::ProcessErrorCase::processNotFound{domain::ProcessID(pid)});
}

}  // namespace qv::processes
