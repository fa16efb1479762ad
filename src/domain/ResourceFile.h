// The file model of the resource domain: revisions, kinds, folder roles and text encodings.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "core/Bytes.h"
#include "core/Enum.h"
#include "core/Time.h"
#include "core/Variant.h"
#include "domain/Identifiers.h"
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

}  // namespace qv::domain
