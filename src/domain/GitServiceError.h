// Failures of git work, the multi-step operation a repository is in, and why a remote refused a push.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/Enum.h"
#include "core/Variant.h"
#include "domain/Identifiers.h"
#include "domain/WorkspacePath.h"

namespace qv::domain {

QV_ENUM(GitOperationState, clean, merging, rebasing, cherryPicking, reverting, bisecting)

// A refusal that asks to fetch first, or finds the remote information stale, counts as nonFastForward.
QV_ENUM(RemoteRejectionCode, nonFastForward, protectedBranch, hookDeclined, unknown)

namespace GitServiceErrorCase {
struct notARepository {
  WorkspaceID workspace;
  friend bool operator==(const notARepository&, const notARepository&) = default;
};
QV_UNIT_CASE(outsideWorkspace)
struct readOnlyPath {
  WorkspaceID workspace;
  friend bool operator==(const readOnlyPath&, const readOnlyPath&) = default;
};
struct dirtyWorkingTree {
  std::int64_t changes = 0;
  friend bool operator==(const dirtyWorkingTree&, const dirtyWorkingTree&) = default;
};
QV_UNIT_CASE(emptyCommitMessage)
QV_UNIT_CASE(nothingStaged)
struct conflictsPresent {
  std::vector<WorkspacePath> paths;
  friend bool operator==(const conflictsPresent&, const conflictsPresent&) = default;
};
struct operationInProgress {
  GitOperationState state = GitOperationState::clean;
  friend bool operator==(const operationInProgress&, const operationInProgress&) = default;
};
QV_UNIT_CASE(noOperationInProgress)
struct notInConflict {
  WorkspacePath path;
  friend bool operator==(const notInConflict&, const notInConflict&) = default;
};
struct fileTooLarge {
  std::int64_t limit = 0;
  friend bool operator==(const fileTooLarge&, const fileTooLarge&) = default;
};
QV_UNIT_CASE(invalidRequest)
// The requested step is not available for the operation in progress.
struct unsupportedAction {
  GitOperationState state = GitOperationState::clean;
  friend bool operator==(const unsupportedAction&, const unsupportedAction&) = default;
};
struct branchExists {
  std::string name;
  friend bool operator==(const branchExists&, const branchExists&) = default;
};
struct invalidRevision {
  std::string revision;
  friend bool operator==(const invalidRevision&, const invalidRevision&) = default;
};
struct pathMissingInRevision {
  WorkspacePath path;
  std::string revision;
  friend bool operator==(const pathMissingInRevision&, const pathMissingInRevision&) = default;
};
struct authenticationRequired {
  // The remote's name.
  std::string remote;
  friend bool operator==(const authenticationRequired&, const authenticationRequired&) = default;
};
struct remoteRejected {
  RemoteRejectionCode code = RemoteRejectionCode::unknown;
  friend bool operator==(const remoteRejected&, const remoteRejected&) = default;
};
struct stashConflict {
  std::vector<WorkspacePath> paths;
  friend bool operator==(const stashConflict&, const stashConflict&) = default;
};
struct stashNotFound {
  std::int64_t index = 0;
  friend bool operator==(const stashNotFound&, const stashNotFound&) = default;
};
QV_UNIT_CASE(diffChanged)
QV_UNIT_CASE(partialStagingUnavailable)
QV_UNIT_CASE(toolUnavailable)
// Git's exit status, or -1 when the run was cancelled or timed out.
struct commandFailed {
  std::int32_t exitCode = 0;
  friend bool operator==(const commandFailed&, const commandFailed&) = default;
};
}  // namespace GitServiceErrorCase

using GitServiceError =
    std::variant<GitServiceErrorCase::notARepository, GitServiceErrorCase::outsideWorkspace,
                 GitServiceErrorCase::readOnlyPath, GitServiceErrorCase::dirtyWorkingTree,
                 GitServiceErrorCase::emptyCommitMessage, GitServiceErrorCase::nothingStaged,
                 GitServiceErrorCase::conflictsPresent, GitServiceErrorCase::operationInProgress,
                 GitServiceErrorCase::noOperationInProgress, GitServiceErrorCase::notInConflict,
                 GitServiceErrorCase::fileTooLarge, GitServiceErrorCase::invalidRequest,
                 GitServiceErrorCase::unsupportedAction, GitServiceErrorCase::branchExists,
                 GitServiceErrorCase::invalidRevision, GitServiceErrorCase::pathMissingInRevision,
                 GitServiceErrorCase::authenticationRequired, GitServiceErrorCase::remoteRejected,
                 GitServiceErrorCase::stashConflict, GitServiceErrorCase::stashNotFound,
                 GitServiceErrorCase::diffChanged, GitServiceErrorCase::partialStagingUnavailable,
                 GitServiceErrorCase::toolUnavailable, GitServiceErrorCase::commandFailed>;

}  // namespace qv::domain
