// Git results that describe a repository's state and the work on its stash and remotes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/Enum.h"
#include "core/Time.h"
#include "core/Variant.h"
#include "domain/GitHistory.h"
#include "domain/GitServiceError.h"
#include "domain/Identifiers.h"
#include "domain/StateVersion.h"
#include "domain/WorkspacePath.h"

namespace qv::domain {

struct RepositoryRef {
  WorkspaceID workspace;
  // The repository's root below the workspace folder; empty when it is the workspace folder itself.
  std::vector<std::string> rootComponents;

  friend bool operator==(const RepositoryRef&, const RepositoryRef&) = default;
};

struct BranchRef {
  std::string name;
  bool isRemote = false;

  friend bool operator==(const BranchRef&, const BranchRef&) = default;
};

struct UpstreamState {
  std::string remoteBranch;
  // Local commits the upstream lacks, and the reverse.
  std::int64_t ahead = 0;
  std::int64_t behind = 0;

  friend bool operator==(const UpstreamState&, const UpstreamState&) = default;
};

struct UntrackedEntry {
  WorkspacePath path;
  // A whole untracked folder listed as one entry.
  bool isDirectory = false;

  friend bool operator==(const UntrackedEntry&, const UntrackedEntry&) = default;
};

struct GitStatus {
  RepositoryRef repository;
  // Absent when HEAD is not on a branch.
  std::optional<BranchRef> branch;
  std::optional<UpstreamState> upstream;
  // Absent before the first commit.
  std::optional<CommitID> head;
  std::vector<GitFileChange> staged;
  std::vector<GitFileChange> unstaged;
  std::vector<UntrackedEntry> untracked;
  std::vector<WorkspacePath> conflicted;
  GitOperationState operation = GitOperationState::clean;
  StateVersion stateVersion;

  // No changed paths of any kind; an operation in progress does not count.
  bool isClean() const { return staged.empty() && unstaged.empty() && untracked.empty() && conflicted.empty(); }
  // Staged, unstaged and conflicted entries; untracked ones are not counted.
  std::int64_t changeCount() const {
    return static_cast<std::int64_t>(staged.size() + unstaged.size() + conflicted.size());
  }
  bool canCommit() const { return !staged.empty() && conflicted.empty() && operation == GitOperationState::clean; }
  friend bool operator==(const GitStatus&, const GitStatus&) = default;
};

// One stash entry, identified by the object name of its commit.
struct StashEntry {
  // 0 for the most recent entry.
  std::int64_t index = 0;
  CommitID id;
  std::string message;
  std::optional<std::string> branch;
  qv::Timestamp createdAt{};

  friend bool operator==(const StashEntry&, const StashEntry&) = default;
};

namespace StashActionCase {
QV_UNIT_CASE(list)
struct push {
  std::optional<std::string> message;
  friend bool operator==(const push&, const push&) = default;
};
// Applies an entry and leaves it in the stash.
struct apply {
  std::int64_t index = 0;
  friend bool operator==(const apply&, const apply&) = default;
};
struct pop {
  std::int64_t index = 0;
  friend bool operator==(const pop&, const pop&) = default;
};
struct drop {
  std::int64_t index = 0;
  friend bool operator==(const drop&, const drop&) = default;
};
}  // namespace StashActionCase

using StashAction = std::variant<StashActionCase::list, StashActionCase::push, StashActionCase::apply,
                                 StashActionCase::pop, StashActionCase::drop>;

inline bool isMutating(const StashAction& action) { return !qv::is<StashActionCase::list>(action); }

struct SyncOperation {
  QV_NESTED_ENUM(Kind, fetch, pull, push)
  QV_NESTED_ENUM(PullStrategy, merge, rebase)

  Kind kind = Kind::fetch;
  // Absent for git's default remote.
  std::optional<std::string> remote;
  // For a push: make the pushed branch track the remote branch.
  bool setUpstream = false;
  // For a pull; absent for git's configured default. Ignored by fetch and push.
  std::optional<PullStrategy> pullStrategy;

  static const SyncOperation fetch;
  static const SyncOperation pull;
  static const SyncOperation push;
  static const SyncOperation rebasingPull;

  bool isPush() const { return kind == Kind::push; }
  bool rebases() const { return kind == Kind::pull && pullStrategy == PullStrategy::rebase; }
  friend bool operator==(const SyncOperation&, const SyncOperation&) = default;
};

inline const SyncOperation SyncOperation::fetch{Kind::fetch, std::nullopt, false, std::nullopt};
inline const SyncOperation SyncOperation::pull{Kind::pull, std::nullopt, false, std::nullopt};
inline const SyncOperation SyncOperation::push{Kind::push, std::nullopt, false, std::nullopt};
inline const SyncOperation SyncOperation::rebasingPull{Kind::pull, std::nullopt, false, PullStrategy::rebase};

// The phases git reports while it talks to a remote, in order.
QV_ENUM(SyncPhase, connecting, enumerating, counting, compressing, writing, receiving, resolving, updatingReferences,
        finished)

struct SyncProgress {
  SyncOperation operation;
  SyncPhase phase = SyncPhase::connecting;
  std::optional<std::int64_t> completed;
  std::optional<std::int64_t> total;

  // completed / total, capped at 1 but not raised above 0; none without both counts or a positive total.
  std::optional<double> fraction() const {
    if (!completed || !total || *total <= 0) return std::nullopt;
    return std::min(1.0, static_cast<double>(*completed) / static_cast<double>(*total));
  }
  friend bool operator==(const SyncProgress&, const SyncProgress&) = default;
};

}  // namespace qv::domain
