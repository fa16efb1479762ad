// Git payloads of a repository's large-file storage, commit search and one commit's details.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/GitHistoryContracts.h"
#include "contracts/GitRepositoryContracts.h"
#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Uuid.h"

namespace qv::contracts {

struct GitLFSRequest {
  qv::Uuid workspace;
  std::optional<std::vector<std::string>> repository;
  friend bool operator==(const GitLFSRequest&, const GitLFSRequest&) = default;
};
QV_RECORD(GitLFSRequest, workspace, repository)

struct GitLFSObjectDTO {
  std::vector<std::string> pathComponents;
  std::int64_t size = 0;
  std::string objectID;
  // The content is in the work tree, not only its pointer.
  bool isDownloaded = false;

  std::string id() const;
  friend bool operator==(const GitLFSObjectDTO&, const GitLFSObjectDTO&) = default;
};
QV_RECORD(GitLFSObjectDTO, pathComponents, size, objectID, isDownloaded)

struct GitLFSDTO {
  qv::Uuid workspace;
  // Absent when large-file storage is not installed.
  std::optional<std::string> version;
  std::vector<std::string> patterns;
  // A bounded listing; the totals count every large file, listed or not.
  std::vector<GitLFSObjectDTO> objects;
  std::int64_t totalCount = 0;
  std::int64_t totalSize = 0;
  std::int64_t downloadedSize = 0;

  bool isAvailable() const;
  // Fewer objects listed than there are.
  bool isTruncated() const;
  friend bool operator==(const GitLFSDTO&, const GitLFSDTO&) = default;
};
QV_RECORD(GitLFSDTO, workspace, version, patterns, objects, totalCount, totalSize, downloadedSize)

QV_ENUM(GitCommitSearchScopeDTO, currentBranch, allBranches)

struct GitCommitSearchRequest {
  qv::Uuid workspace;
  std::optional<std::vector<std::string>> repository;
  std::string query;
  GitCommitSearchScopeDTO scope = GitCommitSearchScopeDTO::currentBranch;
  std::int64_t limit = 0;

  friend bool operator==(const GitCommitSearchRequest&, const GitCommitSearchRequest&) = default;
};
QV_RECORD(GitCommitSearchRequest, workspace, repository, query, scope, limit)

struct GitCommitMatchDTO {
  GitCommitDTO commit;
  // The branches that contain the commit; absent when the searcher names none.
  std::optional<std::vector<std::string>> branches;

  const std::string& id() const;
  friend bool operator==(const GitCommitMatchDTO&, const GitCommitMatchDTO&) = default;
};
QV_RECORD(GitCommitMatchDTO, commit, branches)

struct GitCommitSearchDTO {
  qv::Uuid workspace;
  // The request's query as sent.
  std::string query;
  std::vector<GitCommitMatchDTO> matches;

  friend bool operator==(const GitCommitSearchDTO&, const GitCommitSearchDTO&) = default;
};
QV_RECORD(GitCommitSearchDTO, workspace, query, matches)

struct GitCommitDetailsRequest {
  qv::Uuid workspace;
  std::optional<std::vector<std::string>> repository;
  // Any revision git resolves to a commit.
  std::string commit;

  friend bool operator==(const GitCommitDetailsRequest&, const GitCommitDetailsRequest&) = default;
};
QV_RECORD(GitCommitDetailsRequest, workspace, repository, commit)

struct GitCommitDetailsDTO {
  qv::Uuid workspace;
  GitCommitDTO commit;
  std::vector<GitFileChangeDTO> files;

  friend bool operator==(const GitCommitDetailsDTO&, const GitCommitDetailsDTO&) = default;
};
QV_RECORD(GitCommitDetailsDTO, workspace, commit, files)

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, GitLFSRequest, GitLFSObjectDTO, GitLFSDTO, GitCommitSearchRequest, GitCommitMatchDTO,
    GitCommitSearchDTO, GitCommitDetailsRequest, GitCommitDetailsDTO)
