// Turns the raw process table into the snapshots devices see, measuring CPU use between samples and
// reading each process's command line once per process lifetime.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Concurrency/Actor.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "core/Time.h"
#include "domain/ProcessSnapshot.h"
#include "platform/processes/ProcessEnumerator.h"

namespace qv::processes {

class ProcessSampler final : public concurrency::Actor, public std::enable_shared_from_this<ProcessSampler> {
 public:
  using Now = std::function<qv::Timestamp()>;

  // The command line of one process, and the start time that tells it from a later one with its pid.
  struct CachedCommand {
    std::string text;
    qv::Timestamp startedAt{};
    friend bool operator==(const CachedCommand&, const CachedCommand&) = default;
  };

  // One table read with the command lines of its processes.
  struct Collected {
    std::vector<platform::RawProcess> processes;
    std::map<std::int32_t, CachedCommand> commands;
  };

  static std::shared_ptr<ProcessSampler> make(const concurrency::Executor& executor,
                                              std::shared_ptr<const platform::ProcessEnumerating> source,
                                              std::shared_ptr<concurrency::BlockingIOExecutor> blocking,
                                              Now now);
  ProcessSampler(concurrency::Badge<ProcessSampler>, const concurrency::Executor& executor,
                 std::shared_ptr<const platform::ProcessEnumerating> source,
                 std::shared_ptr<concurrency::BlockingIOExecutor> blocking, Now now);

  // In table order; fails only with unavailable.
  concurrency::Async<std::expected<std::vector<domain::ProcessSnapshot>, domain::ProcessError>> snapshot(
      bool includeForeign);
  // processNotFound when no process has that pid, unavailable when the table cannot be read.
  concurrency::Async<std::expected<bool, domain::ProcessError>> isOwnedByUser(std::int32_t pid);

 private:
  struct Observation {
    std::optional<std::uint64_t> cpuTimeNanoseconds;
    qv::Timestamp at{};
    qv::Timestamp startedAt{};
  };

  concurrency::Async<std::expected<std::vector<domain::ProcessSnapshot>, domain::ProcessError>>
  snapshotOnStrand(bool includeForeign);
  concurrency::Async<std::expected<bool, domain::ProcessError>> isOwnedByUserOnStrand(std::int32_t pid);

  std::shared_ptr<const platform::ProcessEnumerating> source_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
  Now now_;
  std::map<std::int32_t, Observation> previous_;
  std::map<std::int32_t, CachedCommand> commands_;
};

// Reads the table and the command lines not yet known for their process; blocks.
std::expected<ProcessSampler::Collected, platform::ProcessEnumerationFailure> collectProcesses(
    const platform::ProcessEnumerating& source,
    const std::map<std::int32_t, ProcessSampler::CachedCommand>& known);

// CPU use in percent of one core: over the interval since `previous` when it saw the same process, else
// over the process's lifetime; never negative, zero for an interval that is not positive.
double cpuPercent(std::uint64_t cpuTimeNanoseconds, qv::Timestamp startedAt, qv::Timestamp now,
                  std::optional<std::uint64_t> previousCpuTime, std::optional<qv::Timestamp> previousAt);

}  // namespace qv::processes
