// Git payloads that read a revision without touching the work tree: one folder of its tree, one of its files,
// and the files it changed against a base.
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

namespace qv::contracts {

struct GitTreeRequest {
  qv::Uuid workspace;
  std::optional<std::vector<std::string>> repository;
  // The folder, relative to the workspace root; absent or empty for the workspace root's own place.
  std::optional<std::string> path;
  std::string revision;

  friend bool operator==(const GitTreeRequest&, const GitTreeRequest&) = default;
};
QV_RECORD(GitTreeRequest, workspace, repository, path, revision)

QV_ENUM(GitTreeEntryKindDTO, file, directory, symlink, submodule)

struct GitTreeEntryDTO {
  std::string name;
  std::vector<std::string> pathComponents;
  GitTreeEntryKindDTO kind = GitTreeEntryKindDTO::file;
  // Bytes; absent for folders and submodules.
  std::optional<std::int64_t> size;
  std::string objectID;

  std::string id() const;
  friend bool operator==(const GitTreeEntryDTO&, const GitTreeEntryDTO&) = default;
};
QV_RECORD(GitTreeEntryDTO, name, pathComponents, kind, size, objectID)

struct GitTreeDTO {
  // The request's revision text, not resolved.
  std::string revision;
  std::vector<GitTreeEntryDTO> entries;

  friend bool operator==(const GitTreeDTO&, const GitTreeDTO&) = default;
};
QV_RECORD(GitTreeDTO, revision, entries)

struct GitRevisionChangesRequest {
  qv::Uuid workspace;
  std::optional<std::vector<std::string>> repository;
  std::string revision;
  // Absent for "HEAD".
  std::optional<std::string> base;

  friend bool operator==(const GitRevisionChangesRequest&, const GitRevisionChangesRequest&) = default;
};
QV_RECORD(GitRevisionChangesRequest, workspace, repository, revision, base)

struct GitRevisionChangesDTO {
  std::string revision;
  // The base used.
  std::string base;
  std::vector<GitFileChangeDTO> files;

  friend bool operator==(const GitRevisionChangesDTO&, const GitRevisionChangesDTO&) = default;
};
QV_RECORD(GitRevisionChangesDTO, revision, base, files)

struct GitFileAtRevisionRequest {
  qv::Uuid workspace;
  std::optional<std::vector<std::string>> repository;
  std::string path;
  std::string revision;

  friend bool operator==(const GitFileAtRevisionRequest&, const GitFileAtRevisionRequest&) = default;
};
QV_RECORD(GitFileAtRevisionRequest, workspace, repository, path, revision)

// A file's content travels only as text: a binary or oversized file comes with its flags and size alone.
struct GitFileAtRevisionDTO {
  std::vector<std::string> pathComponents;
  std::string revision;
  std::optional<std::string> text;
  bool isBinary = false;
  bool isTruncated = false;
  // The bytes read: for a truncated file, those read before the limit stopped the read.
  std::int64_t size = 0;

  friend bool operator==(const GitFileAtRevisionDTO&, const GitFileAtRevisionDTO&) = default;
};
QV_RECORD(GitFileAtRevisionDTO, pathComponents, revision, text, isBinary, isTruncated, size)

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, GitTreeRequest, GitTreeEntryDTO, GitTreeDTO, GitRevisionChangesRequest,
    GitRevisionChangesDTO, GitFileAtRevisionRequest, GitFileAtRevisionDTO)
