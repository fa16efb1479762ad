// Orphan recovery: matching stored last runs against the table, and acting only on the process found.
#include "processes/OrphanRecovery.h"

#include <filesystem>
#include <map>

#include "Concurrency/BlockingIOExecutor.h"
#include "platform/posix/SystemCalls.h"
#include "processes/ManagedRegistry.h"
#include "processes/PinnedProcessGroup.h"

namespace qv::processes {

using concurrency::Async;
namespace posix = platform::posix;

namespace {

constexpr auto startTolerance = std::chrono::seconds(5);

// The part after the last slash once trailing slashes are dropped; a lone slash stays one.
std::string lastComponent(std::string command) {
  while (command.size() > 1 && command.back() == '/') command.pop_back();
  if (command == "/") return command;
  auto slash = command.rfind('/');
  return slash == std::string::npos ? command : command.substr(slash + 1);
}

bool isPrefix(std::string_view prefix, std::string_view text) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::vector<OrphanedProcess> findOrphans(const std::vector<StoredManagedProcess>& records,
                                         const std::vector<platform::RawProcess>& rows) {
  std::map<std::int32_t, const platform::RawProcess*> byPid;
  for (const auto& row : rows) byPid.emplace(row.pid, &row);
  std::vector<OrphanedProcess> orphans;
  for (const auto& record : records) {
    if (!record.lastPID || !record.lastStartedAt) continue;
    auto found = byPid.find(*record.lastPID);
    if (found == byPid.end()) continue;
    const auto& row = *found->second;
    auto apart = row.startedAt - *record.lastStartedAt;
    if (apart > startTolerance || apart < -startTolerance) continue;
    auto component = lastComponent(record.command);
    if (component.empty() || !(isPrefix(row.name, component) || isPrefix(component, row.name))) continue;
    orphans.push_back(OrphanedProcess{domain::ManagedProcessID(record.id), record.name,
                                      domain::ProcessID(*record.lastPID), row.startedAt, record.command});
  }
  return orphans;
}

std::shared_ptr<OrphanRecovery> OrphanRecovery::make(
    const concurrency::Executor& executor, std::shared_ptr<ManagedRegistry> registry,
    std::shared_ptr<const platform::ProcessEnumerating> source,
    std::shared_ptr<concurrency::BlockingIOExecutor> blocking, std::chrono::steady_clock::duration grace) {
  return concurrency::makeActor<OrphanRecovery>(executor, std::move(registry), std::move(source),
                                                std::move(blocking), grace);
}

OrphanRecovery::OrphanRecovery(concurrency::Badge<OrphanRecovery>, const concurrency::Executor& executor,
                               std::shared_ptr<ManagedRegistry> registry,
                               std::shared_ptr<const platform::ProcessEnumerating> source,
                               std::shared_ptr<concurrency::BlockingIOExecutor> blocking,
                               std::chrono::steady_clock::duration grace)
    : Actor(executor),
      registry_(std::move(registry)),
      source_(std::move(source)),
      blocking_(std::move(blocking)),
      grace_(grace) {}

Async<std::vector<OrphanedProcess>> OrphanRecovery::findOrphans() {
  return onStrand(&OrphanRecovery::findOrphansOnStrand);
}
Async<std::optional<domain::ManagedProcess>> OrphanRecovery::adopt(OrphanedProcess orphan) {
  return onStrand(&OrphanRecovery::adoptOnStrand, std::move(orphan));
}
Async<void> OrphanRecovery::terminate(OrphanedProcess orphan) {
  return onStrand(&OrphanRecovery::terminateOnStrand, std::move(orphan));
}
Async<void> OrphanRecovery::leave(OrphanedProcess orphan) {
  return registry_->forgetLastRun(orphan.definition);
}

Async<std::vector<OrphanedProcess>> OrphanRecovery::findOrphansOnStrand() {
  auto records = co_await registry_->storedProcesses();
  bool anyRun = false;
  for (const auto& record : records) anyRun = anyRun || record.lastPID.has_value();
  if (!anyRun) co_return std::vector<OrphanedProcess>{};
  auto job = [source = source_] { return source->processes(); };
  auto rows = co_await blocking_->run(std::move(job));
  if (!rows || !*rows) co_return std::vector<OrphanedProcess>{};
  co_return processes::findOrphans(records, **rows);
}

Async<std::optional<qv::Timestamp>> OrphanRecovery::startTime(std::int32_t pid) {
  auto job = [source = source_] { return source->processes(); };
  auto rows = co_await blocking_->run(std::move(job));
  if (!rows || !*rows) co_return std::nullopt;
  for (const auto& row : **rows)
    if (row.pid == pid) co_return row.startedAt;
  co_return std::nullopt;
}

// The runner opens its own pidfd while ours still pins the process, so both name the one that was found.
Async<std::optional<domain::ManagedProcess>> OrphanRecovery::adoptOnStrand(OrphanedProcess orphan) {
  auto pidfd = posix::pidfdOpen(orphan.pid.rawValue);
  if (!pidfd) co_return std::nullopt;
  auto started = co_await startTime(orphan.pid.rawValue);
  if (hasEnded(*pidfd) || started != orphan.startedAt) co_return std::nullopt;
  co_return co_await registry_->adopt(orphan.definition, orphan.pid, orphan.startedAt);
}

Async<void> OrphanRecovery::terminateOnStrand(OrphanedProcess orphan) {
  if (auto pidfd = posix::pidfdOpen(orphan.pid.rawValue)) {
    auto pinned = std::make_shared<platform::posix::UniqueFd>(std::move(*pidfd));
    auto started = co_await startTime(orphan.pid.rawValue);
    if (!hasEnded(*pinned) && started == orphan.startedAt)
      co_await endPinnedGroup(pinned, orphan.pid.rawValue, grace_);
  }
  co_await registry_->forgetLastRun(orphan.definition);
}

}  // namespace qv::processes
