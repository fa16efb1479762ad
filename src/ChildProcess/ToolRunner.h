// Runs a short external tool (an SSH client asked for its configuration, an installer's helper) to its
// end: no input, standard output and standard error together, killed at its time limit, at most a few
// at a time across the agent.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Concurrency/Async.h"
#include "Concurrency/BlockingIOExecutor.h"

namespace qv::childprocess {

struct ToolOutcome {
  // None when the tool did not run to an exit: not launched, killed at its limit, or the wait cancelled.
  std::optional<std::int32_t> status;
  // The first outputLimit bytes of standard output and standard error as UTF-8 (invalid sequences
  // replaced), or why there is no status: the launch error, "timed out" or "cancelled".
  std::string output;

  friend bool operator==(const ToolOutcome&, const ToolOutcome&) = default;
};

class ToolRunner {
 public:
  static constexpr std::size_t outputLimit = 65536;
  static constexpr std::int64_t concurrentTools = 2;

  // The runner's own executor ("quorvantel.update-tools") on `executor`.
  static std::shared_ptr<ToolRunner> make(const concurrency::Executor& executor);
  explicit ToolRunner(std::shared_ptr<concurrency::BlockingIOExecutor> tools);

  // Never fails: every problem is in the outcome. The limit counts from the launch.
  concurrency::Async<ToolOutcome> run(std::string executable, std::vector<std::string> arguments,
                                      std::chrono::milliseconds timeout, concurrency::CancelToken token = {});

 private:
  std::shared_ptr<concurrency::BlockingIOExecutor> tools_;
};

}  // namespace qv::childprocess
