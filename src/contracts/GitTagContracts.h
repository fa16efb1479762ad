// Git payloads of tag pages and of the comparison of local tags with a remote's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/GitHistoryContracts.h"
#include "contracts/GitRepositoryContracts.h"
#include "core/CoderFwd.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Uuid.h"

namespace qv::contracts {

struct GitTagsRequest {
  qv::Uuid workspace;
  std::optional<std::vector<std::string>> repository;
  // Tags whose name contains it, letter case ignored; absent for all tags.
  std::optional<std::string> query;
  std::int64_t limit = 0;
  std::optional<std::string> cursor;

  friend bool operator==(const GitTagsRequest&, const GitTagsRequest&) = default;
};
QV_RECORD(GitTagsRequest, workspace, repository, query, limit, cursor)

struct GitTagCommitDTO {
  std::string id;
  std::string summary;
  GitSignatureDTO author;
  // The committer's date.
  qv::Timestamp date{};

  friend bool operator==(const GitTagCommitDTO&, const GitTagCommitDTO&) = default;
};
QV_RECORD(GitTagCommitDTO, id, summary, author, date)

struct GitTagDTO {
  std::string name;
  bool isAnnotated = false;
  std::string target;
  std::optional<std::string> message;
  bool isMessageTruncated = false;
  // Only for an annotated tag whose tagger date is known.
  std::optional<GitSignatureDTO> tagger;
  bool isSigned = false;
  std::optional<GitTagCommitDTO> commit;

  const std::string& id() const;
  // The tagger's date, else the commit's, else none.
  std::optional<qv::Timestamp> date() const;
  friend bool operator==(const GitTagDTO&, const GitTagDTO&) = default;
};
QV_RECORD(GitTagDTO, name, isAnnotated, target, message, isMessageTruncated, tagger, isSigned, commit)

struct GitTagsDTO {
  qv::Uuid workspace;
  std::vector<GitTagDTO> tags;
  // Absent on the last page.
  std::optional<std::string> cursor;
  // Matching tags over all pages.
  std::int64_t totalCount = 0;

  friend bool operator==(const GitTagsDTO&, const GitTagsDTO&) = default;
};
QV_RECORD(GitTagsDTO, workspace, tags, cursor, totalCount)

struct GitRemoteTagsRequest {
  qv::Uuid workspace;
  std::optional<std::vector<std::string>> repository;
  // Absent: "origin" when there is one, else the first remote.
  std::optional<std::string> remote;

  friend bool operator==(const GitRemoteTagsRequest&, const GitRemoteTagsRequest&) = default;
};
QV_RECORD(GitRemoteTagsRequest, workspace, repository, remote)

// A tag only the remote has.
struct GitRemoteTagDTO {
  std::string name;
  std::string target;

  const std::string& id() const;
  friend bool operator==(const GitRemoteTagDTO&, const GitRemoteTagDTO&) = default;
};
QV_RECORD(GitRemoteTagDTO, name, target)

struct GitRemoteTagsDTO {
  qv::Uuid workspace;
  // The remote compared with; absent when the repository has none.
  std::optional<std::string> remote;
  std::vector<GitRemoteTagDTO> remoteOnly;
  std::vector<std::string> localOnly;
  std::int64_t remoteCount = 0;

  friend bool operator==(const GitRemoteTagsDTO&, const GitRemoteTagsDTO&) = default;
};
QV_RECORD(GitRemoteTagsDTO, workspace, remote, remoteOnly, localOnly, remoteCount)

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, GitTagsRequest, GitTagCommitDTO, GitTagDTO, GitTagsDTO, GitRemoteTagsRequest,
    GitRemoteTagDTO, GitRemoteTagsDTO)
