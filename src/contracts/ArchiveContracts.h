// Looking inside an archive of a workspace folder by folder and page by page, and unpacking it with progress.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/FileContracts.h"
#include "core/CoderFwd.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Uuid.h"

namespace qv::contracts {

struct ListArchiveRequest {
  qv::Uuid workspace;
  // The archive file, relative to the workspace root.
  std::string path;
  // The folder inside the archive; empty for its top level.
  std::vector<std::string> folder;
  std::optional<std::string> cursor;
  std::int64_t limit = 0;
  friend bool operator==(const ListArchiveRequest&, const ListArchiveRequest&) = default;
};
QV_RECORD(ListArchiveRequest, workspace, path, folder, cursor, limit)

struct ArchiveEntryDTO {
  std::vector<std::string> pathComponents;
  std::string name;
  FileKindDTO kind = FileKindDTO::regular;
  std::optional<std::int64_t> size;
  std::optional<qv::Timestamp> modifiedAt;
  bool isEncrypted = false;

  // The entry's identity in lists: its components joined with "/".
  std::string id() const;
  bool isDirectory() const { return kind == FileKindDTO::directory; }
  friend bool operator==(const ArchiveEntryDTO&, const ArchiveEntryDTO&) = default;
};
QV_RECORD(ArchiveEntryDTO, pathComponents, name, kind, size, modifiedAt, isEncrypted)

struct ArchivePageDTO {
  qv::Uuid workspace;
  std::string path;
  std::vector<std::string> folder;
  std::vector<ArchiveEntryDTO> entries;
  std::optional<std::string> cursor;
  // Entries directly inside the folder.
  std::int64_t totalCount = 0;
  // The rest describes the whole archive and is the same on every page.
  std::string format;
  std::int64_t archiveCount = 0;
  std::int64_t declaredBytes = 0;
  std::int64_t skippedCount = 0;
  bool hasEncryptedEntries = false;
  FileRevisionDTO revision;
  friend bool operator==(const ArchivePageDTO&, const ArchivePageDTO&) = default;
};
QV_RECORD(ArchivePageDTO, workspace, path, folder, entries, cursor, totalCount, format, archiveCount, declaredBytes,
          skippedCount, hasEncryptedEntries, revision)

// The contents go into a new folder next to the archive.
struct ExtractArchiveRequest {
  qv::Uuid workspace;
  std::string path;
  std::string token;
  friend bool operator==(const ExtractArchiveRequest&, const ExtractArchiveRequest&) = default;
};
QV_RECORD(ExtractArchiveRequest, workspace, path, token)

// One item of the extraction stream; only the last carries the folder and the skipped count.
struct ArchiveExtractionDTO {
  std::int64_t writtenBytes = 0;
  std::int64_t totalBytes = 0;
  std::optional<FileNodeDTO> folder;
  std::optional<std::int64_t> skippedCount;

  // Progress is sent each time more than this many bytes were written since the last progress item.
  static constexpr std::int64_t progressStepBytes = 4'194'303;
  friend bool operator==(const ArchiveExtractionDTO&, const ArchiveExtractionDTO&) = default;
};
QV_RECORD(ArchiveExtractionDTO, writtenBytes, totalBytes, folder, skippedCount)

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, ListArchiveRequest, ArchiveEntryDTO, ArchivePageDTO, ExtractArchiveRequest,
    ArchiveExtractionDTO)
