// Git payloads of one file's diff, staging whole files or chosen lines, discarding changes and committing,
// with the answer every git write request gives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/GitRepositoryContracts.h"
#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Uuid.h"
#include "domain/GitHistory.h"

namespace qv::contracts {

struct GitDiffRequest {
  qv::Uuid workspace;
  std::optional<std::vector<std::string>> repository;
  // Relative to the workspace root, "/" between components.
  std::string path;
  // Without a commit: the index's changes instead of the work tree's.
  bool staged = false;
  // The changes this commit made; with a base, those made since its common ancestor with the base.
  std::optional<std::string> commit;
  std::optional<std::string> base;

  friend bool operator==(const GitDiffRequest&, const GitDiffRequest&) = default;
};
QV_RECORD(GitDiffRequest, workspace, repository, path, staged, commit, base)

struct GitDiffLineDTO {
  QV_NESTED_ENUM(Kind, context, added, removed)

  Kind kind = Kind::context;
  // Context and removed lines.
  std::optional<std::int64_t> oldNumber;
  // Context and added lines.
  std::optional<std::int64_t> newNumber;
  std::string text;
  bool isMissingNewline = false;

  friend bool operator==(const GitDiffLineDTO&, const GitDiffLineDTO&) = default;
};
QV_RECORD(GitDiffLineDTO, kind, oldNumber, newNumber, text, isMissingNewline)

struct GitHunkDTO {
  std::int64_t oldStart = 0;
  std::int64_t oldCount = 0;
  std::int64_t newStart = 0;
  std::int64_t newCount = 0;
  std::optional<std::string> heading;
  std::vector<GitDiffLineDTO> lines;

  // Both starts in decimal, joined by "-".
  std::string id() const;
  friend bool operator==(const GitHunkDTO&, const GitHunkDTO&) = default;
};
QV_RECORD(GitHunkDTO, oldStart, oldCount, newStart, newCount, heading, lines)

struct GitDiffDTO {
  qv::Uuid workspace;
  std::vector<std::string> pathComponents;
  std::vector<GitHunkDTO> hunks;
  bool isBinary = false;
  // Cut at the diff parser's line limit.
  bool isTruncated = false;
  // Absent without a rename, or when the earlier path lies outside the workspace.
  std::optional<std::vector<std::string>> renamedFromComponents;
  // Only for an uncommitted text diff with hunks, neither truncated nor a rename; a line selection is
  // handed back with it.
  std::optional<std::string> fingerprint;

  friend bool operator==(const GitDiffDTO&, const GitDiffDTO&) = default;
};
QV_RECORD(GitDiffDTO, workspace, pathComponents, hunks, isBinary, isTruncated, renamedFromComponents,
          fingerprint)

struct GitStageRequest {
  qv::Uuid workspace;
  std::optional<std::vector<std::string>> repository;
  std::vector<std::string> paths;
  // False unstages.
  bool stage = false;
  std::string token;

  friend bool operator==(const GitStageRequest&, const GitStageRequest&) = default;
};
QV_RECORD(GitStageRequest, workspace, repository, paths, stage, token)

struct GitStageLinesRequest {
  qv::Uuid workspace;
  std::optional<std::vector<std::string>> repository;
  std::string path;
  bool stage = false;
  // The fingerprint of the diff the lines were chosen on.
  std::string fingerprint;
  // Old-side numbers of removed lines and new-side numbers of added lines; each list is used as a set.
  std::vector<std::int64_t> removedLines;
  std::vector<std::int64_t> addedLines;
  std::string token;

  friend bool operator==(const GitStageLinesRequest&, const GitStageLinesRequest&) = default;
};
QV_RECORD(GitStageLinesRequest, workspace, repository, path, stage, fingerprint, removedLines, addedLines,
          token)

QV_ENUM(GitDiscardScopeDTO, unstaged, stagedAndUnstaged, untracked)

struct GitDiscardEntryDTO {
  std::string path;
  GitDiscardScopeDTO scope = GitDiscardScopeDTO::unstaged;

  friend bool operator==(const GitDiscardEntryDTO&, const GitDiscardEntryDTO&) = default;
};
QV_RECORD(GitDiscardEntryDTO, path, scope)

struct GitDiscardRequest {
  qv::Uuid workspace;
  std::optional<std::vector<std::string>> repository;
  std::vector<GitDiscardEntryDTO> entries;
  std::string token;

  friend bool operator==(const GitDiscardRequest&, const GitDiscardRequest&) = default;
};
QV_RECORD(GitDiscardRequest, workspace, repository, entries, token)

struct GitCommitRequest {
  qv::Uuid workspace;
  std::optional<std::vector<std::string>> repository;
  std::string message;
  std::string token;

  friend bool operator==(const GitCommitRequest&, const GitCommitRequest&) = default;
};
QV_RECORD(GitCommitRequest, workspace, repository, message, token)

// The answer to every git write request: the commit it made, if any, and the status afterwards.
struct GitOperationResponse {
  std::optional<std::string> commit;
  GitStatusDTO status;

  friend bool operator==(const GitOperationResponse&, const GitOperationResponse&) = default;
};
QV_RECORD(GitOperationResponse, commit, status)

GitDiffLineDTO::Kind toDTO(domain::DiffLineKind kind);
domain::DiffLineKind toDomain(GitDiffLineDTO::Kind kind);

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, GitDiffRequest, GitDiffLineDTO, GitHunkDTO, GitDiffDTO, GitStageRequest,
    GitStageLinesRequest, GitDiscardEntryDTO, GitDiscardRequest, GitCommitRequest, GitOperationResponse)
