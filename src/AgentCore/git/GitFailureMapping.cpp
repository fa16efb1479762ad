// The two total translations of git failures.
#include "AgentCore/git/GitFailureMapping.h"

#include "core/Enum.h"
#include "core/Uuid.h"

namespace qv::agent {

namespace In = git::GitFailureCase;
namespace Out = domain::GitServiceErrorCase;

namespace {

struct Translation {
  const RepositoryScope* scope;

  std::vector<domain::WorkspacePath> paths(const std::vector<std::string>& texts) const {
    return RepositoryScope::workspacePaths(texts, scope);
  }
  std::optional<domain::WorkspacePath> path(const std::string& text) const {
    auto converted = paths({text});
    if (converted.empty()) return std::nullopt;
    return converted.front();
  }

  domain::GitServiceError operator()(const In::toolUnavailable&) const { return Out::toolUnavailable{}; }
  domain::GitServiceError operator()(const In::unsupportedVersion&) const { return Out::toolUnavailable{}; }
  domain::GitServiceError operator()(const In::notARepository&) const {
    return Out::notARepository{scope ? scope->workspace : domain::WorkspaceID{qv::Uuid::random()}};
  }
  domain::GitServiceError operator()(const In::cancelled&) const {
    return Out::commandFailed{cancelledExitCode};
  }
  domain::GitServiceError operator()(const In::timedOut&) const {
    return Out::commandFailed{cancelledExitCode};
  }
  domain::GitServiceError operator()(const In::malformedOutput&) const {
    return Out::commandFailed{malformedOutputExitCode};
  }
  domain::GitServiceError operator()(const In::dirtyWorkingTree& f) const {
    return Out::dirtyWorkingTree{f.changes};
  }
  domain::GitServiceError operator()(const In::emptyCommitMessage&) const {
    return Out::emptyCommitMessage{};
  }
  domain::GitServiceError operator()(const In::nothingStaged&) const { return Out::nothingStaged{}; }
  domain::GitServiceError operator()(const In::conflictsPresent& f) const {
    return Out::conflictsPresent{paths(f.paths)};
  }
  domain::GitServiceError operator()(const In::operationInProgress& f) const {
    return Out::operationInProgress{f.state};
  }
  domain::GitServiceError operator()(const In::noOperationInProgress&) const {
    return Out::noOperationInProgress{};
  }
  domain::GitServiceError operator()(const In::notInConflict& f) const {
    auto converted = path(f.path);
    if (!converted) return Out::outsideWorkspace{};
    return Out::notInConflict{std::move(*converted)};
  }
  domain::GitServiceError operator()(const In::fileTooLarge& f) const { return Out::fileTooLarge{f.limit}; }
  domain::GitServiceError operator()(const In::unsupportedAction& f) const {
    return Out::unsupportedAction{f.state};
  }
  domain::GitServiceError operator()(const In::branchExists& f) const { return Out::branchExists{f.name}; }
  domain::GitServiceError operator()(const In::invalidRevision& f) const {
    return Out::invalidRevision{f.revision};
  }
  domain::GitServiceError operator()(const In::pathMissingInRevision& f) const {
    auto converted = path(f.path);
    if (!converted) return Out::outsideWorkspace{};
    return Out::pathMissingInRevision{std::move(*converted), f.revision};
  }
  domain::GitServiceError operator()(const In::authenticationRequired& f) const {
    return Out::authenticationRequired{f.remote};
  }
  domain::GitServiceError operator()(const In::remoteRejected& f) const {
    return Out::remoteRejected{f.code};
  }
  domain::GitServiceError operator()(const In::stashConflict& f) const {
    return Out::stashConflict{paths(f.paths)};
  }
  domain::GitServiceError operator()(const In::stashNotFound& f) const { return Out::stashNotFound{f.index}; }
  domain::GitServiceError operator()(const In::diffChanged&) const { return Out::diffChanged{}; }
  domain::GitServiceError operator()(const In::partialStagingUnavailable&) const {
    return Out::partialStagingUnavailable{};
  }
  domain::GitServiceError operator()(const In::invalidLineSelection&) const { return Out::invalidRequest{}; }
  domain::GitServiceError operator()(const In::unknownRemote&) const { return Out::invalidRequest{}; }
  domain::GitServiceError operator()(const In::commandFailed& f) const {
    return Out::commandFailed{f.exitCode};
  }
};

std::vector<std::vector<std::string>> componentLists(const std::vector<domain::WorkspacePath>& paths) {
  std::vector<std::vector<std::string>> lists;
  lists.reserve(paths.size());
  for (const auto& path : paths) lists.push_back(path.components);
  return lists;
}

ServiceFailure plain(std::string code) {
  return ServiceFailure{std::move(code), "git", false, std::nullopt};
}

ServiceFailure detailed(std::string code, contracts::ServiceErrorDetails details) {
  return ServiceFailure{std::move(code), "git", false, std::move(details)};
}

struct Wire {
  using Details = contracts::ServiceErrorDetails;

  ServiceFailure operator()(const Out::notARepository&) const { return plain("NOT_A_REPOSITORY"); }
  ServiceFailure operator()(const Out::readOnlyPath&) const { return plain("READ_ONLY_WORKSPACE"); }
  ServiceFailure operator()(const Out::dirtyWorkingTree& e) const {
    Details details;
    details.changeCount = e.changes;
    return detailed("DIRTY_WORKING_TREE", std::move(details));
  }
  ServiceFailure operator()(const Out::conflictsPresent& e) const {
    Details details;
    details.conflictedPaths = componentLists(e.paths);
    return detailed("CONFLICTS_PRESENT", std::move(details));
  }
  ServiceFailure operator()(const Out::operationInProgress& e) const {
    Details details;
    details.operationState = std::string(qv::rawValue(e.state));
    return detailed("OPERATION_IN_PROGRESS", std::move(details));
  }
  ServiceFailure operator()(const Out::notInConflict& e) const {
    Details details;
    details.conflictedPaths = std::vector<std::vector<std::string>>{e.path.components};
    return detailed("NOT_IN_CONFLICT", std::move(details));
  }
  ServiceFailure operator()(const Out::fileTooLarge& e) const {
    return detailed("TOO_LARGE", Details::forLimit(e.limit));
  }
  ServiceFailure operator()(const Out::unsupportedAction& e) const {
    Details details;
    details.operationState = std::string(qv::rawValue(e.state));
    return detailed("UNSUPPORTED_ACTION", std::move(details));
  }
  ServiceFailure operator()(const Out::branchExists& e) const {
    Details details;
    details.reference = e.name;
    return detailed("BRANCH_EXISTS", std::move(details));
  }
  ServiceFailure operator()(const Out::invalidRevision& e) const {
    Details details;
    details.reference = e.revision;
    return detailed("INVALID_REVISION", std::move(details));
  }
  ServiceFailure operator()(const Out::pathMissingInRevision& e) const {
    Details details;
    details.reference = e.revision;
    details.missingPath = e.path.components;
    return detailed("PATH_MISSING_IN_REVISION", std::move(details));
  }
  ServiceFailure operator()(const Out::authenticationRequired& e) const {
    Details details;
    details.remote = e.remote;
    return detailed("AUTHENTICATION_REQUIRED", std::move(details));
  }
  ServiceFailure operator()(const Out::remoteRejected& e) const {
    Details details;
    details.rejection = std::string(qv::rawValue(e.code));
    return detailed("REMOTE_REJECTED", std::move(details));
  }
  ServiceFailure operator()(const Out::stashConflict& e) const {
    Details details;
    details.conflictedPaths = componentLists(e.paths);
    return detailed("STASH_CONFLICT", std::move(details));
  }
  ServiceFailure operator()(const Out::stashNotFound&) const { return plain("STASH_NOT_FOUND"); }
  ServiceFailure operator()(const Out::commandFailed& e) const {
    Details details;
    details.exitCode = e.exitCode;
    return detailed("COMMAND_FAILED", std::move(details));
  }
  ServiceFailure operator()(const Out::outsideWorkspace&) const { return plain("OUTSIDE_WORKSPACE"); }
  ServiceFailure operator()(const Out::emptyCommitMessage&) const { return plain("EMPTY_COMMIT_MESSAGE"); }
  ServiceFailure operator()(const Out::nothingStaged&) const { return plain("NOTHING_STAGED"); }
  ServiceFailure operator()(const Out::noOperationInProgress&) const {
    return plain("NO_OPERATION_IN_PROGRESS");
  }
  ServiceFailure operator()(const Out::invalidRequest&) const { return plain("INVALID_REQUEST"); }
  ServiceFailure operator()(const Out::diffChanged&) const { return plain("DIFF_CHANGED"); }
  ServiceFailure operator()(const Out::partialStagingUnavailable&) const {
    return plain("PARTIAL_STAGING_UNAVAILABLE");
  }
  ServiceFailure operator()(const Out::toolUnavailable&) const { return plain("GIT_UNAVAILABLE"); }
};

}  // namespace

domain::GitServiceError gitServiceError(const git::GitFailure& failure, const RepositoryScope* scope) {
  return std::visit(Translation{scope}, failure);
}

ServiceFailure gitWireFailure(const domain::GitServiceError& error) {
  return std::visit(Wire{}, error);
}

std::expected<std::optional<std::string>, domain::GitServiceError> noCommit(
    const std::expected<void, git::GitFailure>& done, const RepositoryScope& scope) {
  if (!done) return std::unexpected(gitServiceError(done.error(), &scope));
  return std::optional<std::string>();
}

}  // namespace qv::agent
