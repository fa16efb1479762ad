// Git payloads of branches, switching and creating branches, and history pages, with the commit, signature
// and ref values every git answer that shows a commit shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/GitRepositoryContracts.h"
#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Uuid.h"
#include "domain/GitHistory.h"

namespace qv::contracts {

struct GitBranchesRequest {
  qv::Uuid workspace;
  std::optional<std::vector<std::string>> repository;
  friend bool operator==(const GitBranchesRequest&, const GitBranchesRequest&) = default;
};
QV_RECORD(GitBranchesRequest, workspace, repository)

struct GitBranchDTO {
  std::string name;
  // A remote-tracking branch.
  bool isRemote = false;
  bool isCurrent = false;
  std::optional<std::string> upstream;
  // Absent when git gives no count.
  std::optional<std::int64_t> ahead;
  std::optional<std::int64_t> behind;

  // "remote:" or "local:" followed by the name: a local and a remote branch may share a name.
  std::string id() const;
  friend bool operator==(const GitBranchDTO&, const GitBranchDTO&) = default;
};
QV_RECORD(GitBranchDTO, name, isRemote, isCurrent, upstream, ahead, behind)

struct GitBranchesDTO {
  qv::Uuid workspace;
  std::vector<GitBranchDTO> branches;
  friend bool operator==(const GitBranchesDTO&, const GitBranchesDTO&) = default;
};
QV_RECORD(GitBranchesDTO, workspace, branches)

// What a branch switch does with local changes.
QV_ENUM(GitCheckoutStrategyDTO, stash, carry, discard)

struct GitCheckoutRequest {
  qv::Uuid workspace;
  std::optional<std::vector<std::string>> repository;
  std::string branch;
  // Absent: the switch runs only on a clean work tree.
  std::optional<GitCheckoutStrategyDTO> strategy;
  std::string token;

  friend bool operator==(const GitCheckoutRequest&, const GitCheckoutRequest&) = default;
};
QV_RECORD(GitCheckoutRequest, workspace, repository, branch, strategy, token)

struct GitCreateBranchRequest {
  qv::Uuid workspace;
  std::optional<std::vector<std::string>> repository;
  std::string name;
  // The start revision; absent for HEAD.
  std::optional<std::string> from;
  std::string token;

  friend bool operator==(const GitCreateBranchRequest&, const GitCreateBranchRequest&) = default;
};
QV_RECORD(GitCreateBranchRequest, workspace, repository, name, from, token)

struct GitHistoryRequest {
  qv::Uuid workspace;
  std::optional<std::vector<std::string>> repository;
  std::int64_t limit = 0;
  // The previous page's cursor; absent for the first page.
  std::optional<std::string> cursor;
  std::optional<std::string> author;
  // Relative to the workspace root, "/" between components.
  std::optional<std::string> path;
  std::optional<std::string> messageContains;
  // Absent for HEAD.
  std::optional<std::string> revision;
  // Every ref's commits in topological order; absent means false.
  std::optional<bool> graph;

  friend bool operator==(const GitHistoryRequest&, const GitHistoryRequest&) = default;
};
QV_RECORD(GitHistoryRequest, workspace, repository, limit, cursor, author, path, messageContains, revision,
          graph)

struct GitSignatureDTO {
  std::string name;
  std::string email;
  qv::Timestamp date{};

  friend bool operator==(const GitSignatureDTO&, const GitSignatureDTO&) = default;
};
QV_RECORD(GitSignatureDTO, name, email, date)

struct GitCommitRefDTO {
  QV_NESTED_ENUM(Kind, local, remote, tag, head)

  Kind kind = Kind::local;
  std::string name;

  friend bool operator==(const GitCommitRefDTO&, const GitCommitRefDTO&) = default;
};
QV_RECORD(GitCommitRefDTO, kind, name)

// A commit, identified by its `id` member: the full object name.
struct GitCommitDTO {
  std::string id;
  std::string summary;
  std::optional<std::string> body;
  GitSignatureDTO author;
  GitSignatureDTO committer;
  // In git's order; empty for a root commit.
  std::vector<std::string> parents;
  // A missing or null key reads as no refs; always written.
  std::vector<GitCommitRefDTO> refs;

  // The committer's date.
  qv::Timestamp date() const;
  bool isMerge() const;
  friend bool operator==(const GitCommitDTO&, const GitCommitDTO&) = default;
};
QV_RECORD_FIELDS(GitCommitDTO, qv::field("id", &GitCommitDTO::id),
                 qv::field("summary", &GitCommitDTO::summary), qv::field("body", &GitCommitDTO::body),
                 qv::field("author", &GitCommitDTO::author), qv::field("committer", &GitCommitDTO::committer),
                 qv::field("parents", &GitCommitDTO::parents),
                 qv::field("refs", &GitCommitDTO::refs, qv::Presence::defaulted))
QV_CHECK_RECORD(GitCommitDTO, id, summary, body, author, committer, parents, refs)

struct GitHistoryPageDTO {
  qv::Uuid workspace;
  // Newest first.
  std::vector<GitCommitDTO> commits;
  // Absent on the last page.
  std::optional<std::string> cursor;

  friend bool operator==(const GitHistoryPageDTO&, const GitHistoryPageDTO&) = default;
};
QV_RECORD(GitHistoryPageDTO, workspace, commits, cursor)

GitSignatureDTO toDTO(const domain::Signature& signature);
domain::Signature toDomain(const GitSignatureDTO& signature);
GitCommitRefDTO toDTO(const domain::CommitRef& ref);
domain::CommitRef toDomain(const GitCommitRefDTO& ref);

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, GitBranchesRequest, GitBranchDTO, GitBranchesDTO, GitCheckoutRequest,
    GitCreateBranchRequest, GitHistoryRequest, GitSignatureDTO, GitCommitRefDTO, GitCommitDTO, GitHistoryPageDTO)
