// The rebase start and the continue, skip and abort commands of each operation.
#include "git/RebaseRunner.h"

#include "git/RevisionGuard.h"
#include "git/detail/GitText.h"
#include "git/Writers.h"

namespace qv::git {

using concurrency::Async;
using concurrency::CancelToken;

namespace {

GitCommand operationCommand(std::vector<std::string> arguments, std::string root) {
  return GitCommand{std::move(arguments), std::move(root), std::nullopt, standardOutputLimit, std::chrono::seconds(120),
                    true, false};
}

Async<std::expected<void, GitFailure>> starting(std::shared_ptr<GitRunner> runner, std::string onto,
                                                RepositorySnapshot snapshot, GitRepository repository,
                                                CancelToken token) {
  if (onto.empty()) co_return std::unexpected(GitFailureCase::invalidRevision{""});
  if (auto clean = requireCleanWorkingTree(snapshot); !clean) co_return clean;
  // The target reaches git only as a commit id.
  const RevisionGuard guard(runner);
  QV_CO_TRY(auto id, co_await guard.commit(onto, repository.root, token));
  GitCommand command = operationCommand({"rebase", "--", id}, repository.root);
  auto output = co_await runner->run(std::move(command), std::move(token));
  if (!output) co_return std::unexpected(gitFailure(output.error()));
  if (output->exitCode == 0) co_return std::expected<void, GitFailure>();
  const auto& error = output->standardError;
  if (RebaseRunner::reportsConflict(error)) co_return std::expected<void, GitFailure>();
  if (detail::containsAny(error, {"not a valid object name", "invalid reference", "did not match any file(s) known to git",
                          "invalid upstream", "is not a commit"}))
    co_return std::unexpected(GitFailureCase::invalidRevision{onto});
  if (detail::containsAny(error, {"would be overwritten", "local changes"}))
    co_return std::unexpected(GitFailureCase::dirtyWorkingTree{0});
  co_return std::unexpected(GitFailureCase::commandFailed{output->exitCode});
}

Async<std::expected<void, GitFailure>> performing(std::shared_ptr<GitRunner> runner, OperationAction action,
                                                  RepositorySnapshot snapshot, GitRepository repository,
                                                  CancelToken token) {
  std::string subcommand;
  switch (snapshot.operation) {
    case GitOperationState::rebasing:
      subcommand = "rebase";
      break;
    case GitOperationState::cherryPicking:
      subcommand = "cherry-pick";
      break;
    case GitOperationState::reverting:
      subcommand = "revert";
      break;
    case GitOperationState::merging:
      if (action == OperationAction::skip)
        co_return std::unexpected(GitFailureCase::unsupportedAction{GitOperationState::merging});
      subcommand = "merge";
      break;
    case GitOperationState::clean:
    case GitOperationState::bisecting:
      co_return std::unexpected(GitFailureCase::noOperationInProgress{});
  }
  if (action == OperationAction::proceed && !snapshot.status.conflicted.empty())
    co_return std::unexpected(GitFailureCase::conflictsPresent{snapshot.status.conflicted});
  GitCommand command = operationCommand({subcommand, "--" + std::string(rawValue(action))}, repository.root);
  auto output = co_await runner->run(std::move(command), std::move(token));
  if (!output) co_return std::unexpected(gitFailure(output.error()));
  if (output->exitCode == 0) co_return std::expected<void, GitFailure>();
  if (action != OperationAction::abort && RebaseRunner::reportsConflict(output->standardError))
    co_return std::expected<void, GitFailure>();
  co_return std::unexpected(standardExitFailure(*output));
}

}  // namespace

RebaseRunner::RebaseRunner(std::shared_ptr<GitRunner> runner) : runner_(std::move(runner)) {}

bool RebaseRunner::reportsConflict(std::string_view standardError) {
  return detail::containsAny(standardError, {"CONFLICT", "could not apply", "Merge conflict"});
}

Async<std::expected<void, GitFailure>> RebaseRunner::start(std::string onto, RepositorySnapshot snapshot,
                                                           GitRepository repository, CancelToken token) const {
  return starting(runner_, std::move(onto), std::move(snapshot), std::move(repository), std::move(token));
}

Async<std::expected<void, GitFailure>> RebaseRunner::perform(OperationAction action, RepositorySnapshot snapshot,
                                                             GitRepository repository, CancelToken token) const {
  return performing(runner_, action, std::move(snapshot), std::move(repository), std::move(token));
}

}  // namespace qv::git
