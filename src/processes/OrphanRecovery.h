// Finds the managed processes an earlier agent left running and carries out the owner's choice for each:
// take it over, end it, or leave it be.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Concurrency/Actor.h"
#include "domain/ManagedProcess.h"
#include "platform/processes/ProcessEnumerator.h"
#include "processes/ManagedProcessStore.h"

namespace qv::concurrency {
class BlockingIOExecutor;
}

namespace qv::processes {

class ManagedRegistry;

struct OrphanedProcess {
  domain::ManagedProcessID definition;
  std::string name;
  // Also the id of its process group.
  domain::ProcessID pid;
  // As the process table gives it now.
  qv::Timestamp startedAt{};
  std::string command;
  friend bool operator==(const OrphanedProcess&, const OrphanedProcess&) = default;
};

// The stored last runs that are still running: the pid is in the table, started within 5 s of the
// recorded time, under a name that is a prefix of the command's last path component or has it as one.
// In the order of `records`; the first row of a pid counts.
std::vector<OrphanedProcess> findOrphans(const std::vector<StoredManagedProcess>& records,
                                         const std::vector<platform::RawProcess>& rows);

class OrphanRecovery final : public concurrency::Actor, public std::enable_shared_from_this<OrphanRecovery> {
 public:
  static std::shared_ptr<OrphanRecovery> make(
      const concurrency::Executor& executor, std::shared_ptr<ManagedRegistry> registry,
      std::shared_ptr<const platform::ProcessEnumerating> source,
      std::shared_ptr<concurrency::BlockingIOExecutor> blocking,
      std::chrono::steady_clock::duration grace = std::chrono::seconds(2));
  OrphanRecovery(concurrency::Badge<OrphanRecovery>, const concurrency::Executor& executor,
                 std::shared_ptr<ManagedRegistry> registry,
                 std::shared_ptr<const platform::ProcessEnumerating> source,
                 std::shared_ptr<concurrency::BlockingIOExecutor> blocking,
                 std::chrono::steady_clock::duration grace);

  // Changes nothing; an unreadable table finds none.
  concurrency::Async<std::vector<OrphanedProcess>> findOrphans();
  // The owner may answer long after the question: an orphan is taken over or ended only while its pid
  // still belongs to the process that was found (same start time), pinned by a pidfd while that is
  // checked. Either way the process is not offered again.
  concurrency::Async<std::optional<domain::ManagedProcess>> adopt(OrphanedProcess orphan);
  concurrency::Async<void> terminate(OrphanedProcess orphan);
  concurrency::Async<void> leave(OrphanedProcess orphan);

 private:
  concurrency::Async<std::vector<OrphanedProcess>> findOrphansOnStrand();
  concurrency::Async<std::optional<domain::ManagedProcess>> adoptOnStrand(OrphanedProcess orphan);
  concurrency::Async<void> terminateOnStrand(OrphanedProcess orphan);
  // The table's start time of `pid`; none when it is gone or the table cannot be read.
  concurrency::Async<std::optional<qv::Timestamp>> startTime(std::int32_t pid);

  std::shared_ptr<ManagedRegistry> registry_;
  std::shared_ptr<const platform::ProcessEnumerating> source_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
  std::chrono::steady_clock::duration grace_;
};

}  // namespace qv::processes
