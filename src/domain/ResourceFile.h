// The file model of the resource domain: revisions, entries, listings, contents, folder roles and text encodings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/Bytes.h"
#include "core/Enum.h"
#include "core/Time.h"
#include "core/Variant.h"
#include "domain/Identifiers.h"
#include "domain/StateVersion.h"
#include "domain/WorkspacePath.h"

namespace qv::domain {

// A file's version stamp. Its time is always a whole number of milliseconds (rounded down), so that a
// stamp that travelled to a device and back equals the one read from the file.
struct FileRevision {
  qv::Timestamp modifiedAt{};
  std::int64_t size = 0;
  std::optional<qv::Bytes> digest;

  static FileRevision make(qv::Timestamp modifiedAt, std::int64_t size, std::optional<qv::Bytes> digest = {});
  friend bool operator==(const FileRevision&, const FileRevision&) = default;
};

// What a directory entry is; it has no encoded form of its own.
enum class FileKind : std::uint8_t { regular, directory, symlink, other };

QV_ENUM(FolderRole, home, applications, documents, downloads, desktop, pictures, music, movies, library, publicShare,
        developer)

QV_ENUM(TextEncoding, utf8, utf16LittleEndian, utf16BigEndian, isoLatin1, isoLatin2, windowsCyrillic, windowsLatin1,
        macOSRoman, ascii)

// One entry of a directory; it is identified by its path.
struct FileNode {
  WorkspacePath path;
  std::string name;
  FileKind kind = FileKind::regular;
  std::optional<std::int64_t> size;
  qv::Timestamp modifiedAt{};
  bool isSymbolicLink = false;

  const WorkspacePath& id() const { return path; }
  friend bool operator==(const FileNode&, const FileNode&) = default;
};

// One page of a directory listing, its entries in the order the back end produced them.
struct DirectoryPage {
  WorkspacePath directory;
  std::vector<FileNode> entries;
  std::optional<PageCursor> cursor;
  StateVersion stateVersion;

  friend bool operator==(const DirectoryPage&, const DirectoryPage&) = default;
};

// The decoded text of a file, with the encoding it is written back in.
struct FileContent {
  WorkspacePath path;
  TextEncoding encoding = TextEncoding::utf8;
  std::string text;
  FileRevision revision;
  bool isTruncated = false;

  friend bool operator==(const FileContent&, const FileContent&) = default;
};

// A watched folder changed.
struct DirectoryChange {
  WorkspacePath directory;
  qv::Timestamp observedAt{};

  friend bool operator==(const DirectoryChange&, const DirectoryChange&) = default;
};

}  // namespace qv::domain
