// The one git runner of the agent: finds git, checks its version, and runs commands behind a fixed
// prefix and environment, at most as many at once as its executor has slots.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Concurrency/BlockingIOExecutor.h"
#include "git/GitCommand.h"
#include "git/GitProcess.h"

namespace qv::git {

namespace detail {
class RepositoryGate;
}

class GitRunner final : public std::enable_shared_from_this<GitRunner> {
  struct Passkey {};

 public:
  struct Resolved {
    std::string path;
    GitVersion version;
    friend bool operator==(const Resolved&, const Resolved&) = default;
  };

  // Where git is looked for when no explicit path is given, in this order.
  static const std::vector<std::string>& candidatePaths();
  // The executor's label and slots as the agent builds it.
  static constexpr std::string_view executorLabel = "quorvantel.blocking-io";
  static constexpr std::int64_t executorSlots = 4;
  // Exchanges with remotes may take half an hour; they run on slots of their own, so that local
  // commands never wait behind a transfer.
  static constexpr std::string_view exchangeExecutorLabel = "quorvantel.git-exchange";
  static constexpr std::int64_t exchangeSlots = 2;
  // The transports an exchange may use; a local path, file:// or ext:: remote is refused by git.
  static constexpr std::string_view allowedProtocols = "ssh:https:http:git";

  // `signal` and `killDelay` reach every run's process-group handle (tests record signals). The
  // exchange slots are made on the executor's own io executor.
  static std::shared_ptr<GitRunner> make(std::shared_ptr<concurrency::BlockingIOExecutor> executor,
                                         std::optional<std::string> explicitPath = std::nullopt,
                                         std::optional<std::map<std::string, std::string>> environmentOverride =
                                             std::nullopt,
                                         childprocess::GroupLeader::GroupSignal signal = {});
  GitRunner(Passkey, std::shared_ptr<concurrency::BlockingIOExecutor> executor, std::optional<std::string> explicitPath,
            std::optional<std::map<std::string, std::string>> environmentOverride,
            childprocess::GroupLeader::GroupSignal signal);

  // The executor exchanges run on (none when the runner has no executor).
  const std::shared_ptr<concurrency::BlockingIOExecutor>& exchangeExecutor() const { return exchangeExecutor_; }

  concurrency::Async<std::expected<Resolved, GitRunnerFailure>> resolve(concurrency::CancelToken token = {});
  std::optional<GitVersion> resolvedVersion() const;
  std::optional<std::string> locateExecutable() const;

  concurrency::Async<std::expected<GitOutput, GitRunnerFailure>> run(GitCommand command,
                                                                      concurrency::CancelToken token = {});
  // As run(), with every standard-error line handed to `onLine` on the job's thread while git runs.
  concurrency::Async<std::expected<GitOutput, GitRunnerFailure>> runReportingLines(GitCommand command,
                                                                                   LineCallback onLine,
                                                                                   concurrency::CancelToken token = {});

  // The child's environment for a command (none: the version probe).
  std::map<std::string, std::string> environment(const GitCommand* command) const;
  // The whole argument vector for a command at `executable`.
  static std::vector<std::string> argumentVector(const std::string& executable, const GitCommand& command);
  // Inherited variables that would point git at another repository, inject configuration or trace
  // what git does (with credentials); git never gets them.
  static bool isRedirectingVariable(std::string_view name);

 private:
  // Static, so that each run holds the runner itself rather than a bare pointer to it.
  static concurrency::Async<std::expected<Resolved, GitRunnerFailure>> resolving(std::shared_ptr<GitRunner> self,
                                                                                 concurrency::CancelToken token);
  static concurrency::Async<std::expected<GitOutput, GitRunnerFailure>> execute(std::shared_ptr<GitRunner> self,
                                                                                GitCommand command,
                                                                                std::string executable,
                                                                                LineCallback onLine,
                                                                                concurrency::CancelToken token);
  static concurrency::Async<std::expected<GitOutput, GitRunnerFailure>> runResolved(std::shared_ptr<GitRunner> self,
                                                                                    GitCommand command,
                                                                                    LineCallback onLine,
                                                                                    concurrency::CancelToken token);

  std::shared_ptr<concurrency::BlockingIOExecutor> executor_;
  std::shared_ptr<concurrency::BlockingIOExecutor> exchangeExecutor_;
  std::shared_ptr<detail::RepositoryGate> exchangeGate_;
  const std::optional<std::string> explicitPath_;
  const std::optional<std::map<std::string, std::string>> environmentOverride_;
  childprocess::GroupLeader::GroupSignal signal_;
  mutable std::mutex mutex_;
  std::optional<Resolved> resolved_;
};

}  // namespace qv::git
