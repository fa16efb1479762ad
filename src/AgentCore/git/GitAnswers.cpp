// Single passes over the parsed lists; no I/O.
#include "AgentCore/git/GitAnswers.h"

#include "contracts/WorkspaceContracts.h"
#include "core/Enum.h"

namespace qv::agent {

namespace {

using Kind = contracts::GitChangeDTO::Kind;

struct ChangeMapping {
  const RepositoryScope& scope;

  contracts::GitChangeDTO operator()(const git::ParsedChangeKindCase::added&) const {
    return {Kind::added, {}};
  }
  contracts::GitChangeDTO operator()(const git::ParsedChangeKindCase::modified&) const {
    return {Kind::modified, {}};
  }
  contracts::GitChangeDTO operator()(const git::ParsedChangeKindCase::deleted&) const {
    return {Kind::deleted, {}};
  }
  contracts::GitChangeDTO operator()(const git::ParsedChangeKindCase::typeChanged&) const {
    return {Kind::typeChanged, {}};
  }
  contracts::GitChangeDTO operator()(const git::ParsedChangeKindCase::renamed& kind) const {
    return {Kind::renamed, scope.workspaceComponents(kind.from)};
  }
  contracts::GitChangeDTO operator()(const git::ParsedChangeKindCase::copied& kind) const {
    return {Kind::copied, scope.workspaceComponents(kind.from)};
  }
};

contracts::GitDiffLineDTO::Kind lineKind(git::ParsedDiffLine::Kind kind) {
  switch (kind) {
    case git::ParsedDiffLine::Kind::context:
      return contracts::GitDiffLineDTO::Kind::context;
    case git::ParsedDiffLine::Kind::added:
      return contracts::GitDiffLineDTO::Kind::added;
    case git::ParsedDiffLine::Kind::removed:
      return contracts::GitDiffLineDTO::Kind::removed;
  }
  return contracts::GitDiffLineDTO::Kind::context;
}

}  // namespace

std::vector<contracts::GitFileChangeDTO> makeFileChanges(const std::vector<git::ParsedChange>& changes,
                                                         const RepositoryScope& scope) {
  std::vector<contracts::GitFileChangeDTO> answers;
  answers.reserve(changes.size());
  for (const auto& change : changes) {
    auto components = scope.workspaceComponents(change.path);
    if (!components) continue;
    answers.push_back(
        {std::move(*components), std::visit(ChangeMapping{scope}, change.kind), change.isSubmodule});
  }
  return answers;
}

contracts::GitStatusDTO makeStatusDTO(const git::VersionedSnapshot& versioned, const RepositoryScope& scope) {
  const auto& status = versioned.snapshot.status;
  contracts::GitStatusDTO answer;
  answer.workspace = scope.workspace.rawValue;
  answer.repositoryPrefix = scope.prefix;
  answer.repositoryPath = scope.nesting;
  answer.branch = status.branch;
  if (status.upstreamBranch) {
    answer.upstream = contracts::GitUpstreamDTO{*status.upstreamBranch, status.ahead.value_or(0),
                                                status.behind.value_or(0)};
  }
  answer.head = status.head;
  answer.staged = makeFileChanges(status.staged, scope);
  answer.unstaged = makeFileChanges(status.unstaged, scope);
  for (const auto& entry : status.untracked) {
    if (auto components = scope.workspaceComponents(entry.path)) {
      answer.untracked.push_back({std::move(*components), entry.isDirectory});
    }
  }
  for (const auto& path : status.conflicted) {
    if (auto components = scope.workspaceComponents(path))
      answer.conflicted.push_back(std::move(*components));
  }
  answer.operation = contracts::toDTO(versioned.snapshot.operation);
  answer.stateVersion = contracts::toDTO(versioned.version);
  return answer;
}

contracts::GitDiffDTO makeDiffDTO(const git::ParsedDiff& diff, const domain::WorkspacePath& path,
                                  const RepositoryScope& scope) {
  contracts::GitDiffDTO answer;
  answer.workspace = scope.workspace.rawValue;
  answer.pathComponents = path.components;
  answer.hunks.reserve(diff.hunks.size());
  for (const auto& hunk : diff.hunks) {
    contracts::GitHunkDTO mapped{hunk.oldStart, hunk.oldCount, hunk.newStart,
                                 hunk.newCount, hunk.heading,  {}};
    mapped.lines.reserve(hunk.lines.size());
    for (const auto& line : hunk.lines) {
      mapped.lines.push_back(
          {lineKind(line.kind), line.oldNumber, line.newNumber, line.text, line.isMissingNewline});
    }
    answer.hunks.push_back(std::move(mapped));
  }
  answer.isBinary = diff.isBinary;
  answer.isTruncated = diff.isTruncated;
  if (diff.renamedFrom) answer.renamedFromComponents = scope.workspaceComponents(*diff.renamedFrom);
  answer.fingerprint = diff.fingerprint;
  return answer;
}

contracts::GitCommitDTO makeCommitDTO(git::ParsedCommit commit) {
  contracts::GitCommitDTO answer;
  answer.id = std::move(commit.id);
  answer.summary = std::move(commit.summary);
  answer.body = std::move(commit.body);
  answer.author = {std::move(commit.authorName), std::move(commit.authorEmail), commit.authorDate};
  answer.committer = {std::move(commit.committerName), std::move(commit.committerEmail), commit.committerDate};
  answer.parents = std::move(commit.parents);
  answer.refs.reserve(commit.refs.size());
  for (auto& ref : commit.refs) {
    auto kind = qv::fromRaw<contracts::GitCommitRefDTO::Kind>(qv::rawValue(ref.kind));
    answer.refs.push_back({kind.value_or(contracts::GitCommitRefDTO::Kind::local), std::move(ref.name)});
  }
  return answer;
}

}  // namespace qv::agent
