// File nodes and folder listings, with the vocabulary several file payloads share: kinds, folder roles,
// text encodings and the revision stamp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/ContractCoding.h"
#include "contracts/WorkspaceContracts.h"
#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Uuid.h"
#include "domain/ResourceFile.h"

namespace qv::contracts {

QV_ENUM(FileKindDTO, regular, directory, symlink, other)

QV_ENUM(FolderRoleDTO, home, applications, documents, downloads, desktop, pictures, music, movies, library,
        publicShare, developer)

QV_ENUM(TextEncodingDTO, utf8, utf16LittleEndian, utf16BigEndian, isoLatin1, isoLatin2, windowsCyrillic,
        windowsLatin1, macOSRoman, ascii)

// A file's version stamp as it travels: modification time and size, never the digest.
struct FileRevisionDTO {
  qv::Timestamp modifiedAt{};
  std::int64_t size = 0;
  friend bool operator==(const FileRevisionDTO&, const FileRevisionDTO&) = default;
};
QV_RECORD(FileRevisionDTO, modifiedAt, size)

struct FileNodeDTO {
  // Inside the workspace, the node's own name last; empty for the workspace root.
  std::vector<std::string> pathComponents;
  std::string name;
  FileKindDTO kind = FileKindDTO::regular;
  std::optional<std::int64_t> size;
  qv::Timestamp modifiedAt{};
  std::optional<qv::Timestamp> createdAt;
  bool isSymbolicLink = false;
  std::optional<AccessModeDTO> accessMode;
  std::optional<FolderRoleDTO> folderRole;

  // The node's identity in lists: its components joined with "/", "" for the root.
  std::string id() const;
  bool isDirectory() const { return kind == FileKindDTO::directory; }
  // An absent access mode counts as writable.
  bool isWritable() const { return accessMode != AccessModeDTO::readOnly; }
  friend bool operator==(const FileNodeDTO&, const FileNodeDTO&) = default;
};
QV_RECORD(FileNodeDTO, pathComponents, name, kind, size, modifiedAt, createdAt, isSymbolicLink, accessMode, folderRole)

// The path is outside text: the agent normalises it and resolves it through the path guard.
struct ListDirectoryRequest {
  qv::Uuid workspace;
  std::string path;
  std::optional<std::string> cursor;
  std::int64_t limit = 0;
  friend bool operator==(const ListDirectoryRequest&, const ListDirectoryRequest&) = default;
};
QV_RECORD(ListDirectoryRequest, workspace, path, cursor, limit)

struct DirectoryPageDTO {
  qv::Uuid workspace;
  // The listed folder's normalised components joined with "/", "" for the root.
  std::string path;
  std::vector<FileNodeDTO> entries;
  std::optional<std::string> cursor;
  std::int64_t totalCount = 0;
  StateVersionDTO stateVersion;
  friend bool operator==(const DirectoryPageDTO&, const DirectoryPageDTO&) = default;
};
QV_RECORD(DirectoryPageDTO, workspace, path, entries, cursor, totalCount, stateVersion)

FileKindDTO toDTO(domain::FileKind kind);
domain::FileKind toDomain(FileKindDTO kind);
FolderRoleDTO toDTO(domain::FolderRole role);
std::optional<domain::FolderRole> toDomain(FolderRoleDTO role);
TextEncodingDTO toDTO(domain::TextEncoding encoding);
domain::TextEncoding toDomain(TextEncodingDTO encoding);
FileRevisionDTO toDTO(const domain::FileRevision& revision);
// The time cut down to whole milliseconds, no digest.
domain::FileRevision toDomain(const FileRevisionDTO& revision);

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, FileRevisionDTO, FileNodeDTO, ListDirectoryRequest, DirectoryPageDTO)
