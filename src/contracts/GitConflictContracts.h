// Git payloads of conflicted files and their resolution, rebase steps, commit actions and the stash.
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
#include "domain/GitStatus.h"

namespace qv::contracts {

struct GitConflictRequest {
  qv::Uuid workspace;
  std::optional<std::vector<std::string>> repository;
  std::string path;

  friend bool operator==(const GitConflictRequest&, const GitConflictRequest&) = default;
};
QV_RECORD(GitConflictRequest, workspace, repository, path)

// The versions of one conflicted file; a binary one carries none of its texts.
struct GitConflictDTO {
  qv::Uuid workspace;
  std::vector<std::string> pathComponents;
  // The common ancestor and the two sides; each absent when the index has no such stage.
  std::optional<std::string> base;
  std::optional<std::string> ours;
  std::optional<std::string> theirs;
  // The work tree's file; absent when it cannot be read as text.
  std::optional<std::string> merged;
  bool isBinary = false;

  friend bool operator==(const GitConflictDTO&, const GitConflictDTO&) = default;
};
QV_RECORD(GitConflictDTO, workspace, pathComponents, base, ours, theirs, merged, isBinary)

// Exactly one of `text` and `side` is expected; a request with both or neither reads, and the service
// refuses it.
struct GitResolveRequest {
  QV_NESTED_ENUM(Side, ours, theirs, remove)

  qv::Uuid workspace;
  std::optional<std::vector<std::string>> repository;
  std::string path;
  std::optional<std::string> text;
  std::optional<Side> side;
  std::string token;

  friend bool operator==(const GitResolveRequest&, const GitResolveRequest&) = default;
};
QV_RECORD(GitResolveRequest, workspace, repository, path, text, side, token)

struct GitRebaseRequest {
  // `proceed` travels as "continue".
  QV_NESTED_ENUM_RAW(Action, (start, "start"), (proceed, "continue"), (skip, "skip"), (abort, "abort"))

  qv::Uuid workspace;
  std::optional<std::vector<std::string>> repository;
  Action action = Action::start;
  // What a start rebases onto; the other actions ignore it.
  std::optional<std::string> onto;
  std::string token;

  friend bool operator==(const GitRebaseRequest&, const GitRebaseRequest&) = default;
};
QV_RECORD(GitRebaseRequest, workspace, repository, action, onto, token)

struct GitCommitActionRequest {
  QV_NESTED_ENUM(Action, resetSoft, resetMixed, resetHard, revert, cherryPick)

  qv::Uuid workspace;
  std::optional<std::vector<std::string>> repository;
  std::string commit;
  Action action = Action::resetSoft;
  std::string token;

  friend bool operator==(const GitCommitActionRequest&, const GitCommitActionRequest&) = default;
};
QV_RECORD(GitCommitActionRequest, workspace, repository, commit, action, token)

struct GitStashRequest {
  QV_NESTED_ENUM(Action, list, push, apply, pop, drop)

  qv::Uuid workspace;
  std::optional<std::vector<std::string>> repository;
  Action action = Action::list;
  // The N of stash@{N} for apply, pop and drop; absent means 0.
  std::optional<std::int64_t> index;
  // A push's message; absent or empty lets git choose.
  std::optional<std::string> message;
  // Required even for a list.
  std::string token;

  domain::StashAction stashAction() const;
  friend bool operator==(const GitStashRequest&, const GitStashRequest&) = default;
};
QV_RECORD(GitStashRequest, workspace, repository, action, index, message, token)

struct GitStashEntryDTO {
  std::int64_t index = 0;
  // The stash commit's full object name, the entry's identity.
  std::string commit;
  std::string message;
  std::optional<std::string> branch;
  qv::Timestamp createdAt{};

  const std::string& id() const;
  friend bool operator==(const GitStashEntryDTO&, const GitStashEntryDTO&) = default;
};
QV_RECORD(GitStashEntryDTO, index, commit, message, branch, createdAt)

struct GitStashResponse {
  qv::Uuid workspace;
  // Newest first.
  std::vector<GitStashEntryDTO> entries;
  // Absent for a list.
  std::optional<GitStatusDTO> status;

  friend bool operator==(const GitStashResponse&, const GitStashResponse&) = default;
};
QV_RECORD(GitStashResponse, workspace, entries, status)

GitStashEntryDTO toDTO(const domain::StashEntry& entry);

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, GitConflictRequest, GitConflictDTO, GitResolveRequest, GitRebaseRequest,
    GitCommitActionRequest, GitStashRequest, GitStashEntryDTO, GitStashResponse)
