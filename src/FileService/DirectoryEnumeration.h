// Reading one folder whole: its direct children with kinds, sizes and dates, folders first, then names
// in the order a file browser shows them.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "FileService/FileReader.h"
#include "FileService/RootFolder.h"
#include "core/Time.h"
#include "core/Variant.h"
#include "domain/ResourceFile.h"

namespace qv::files {

struct DirectoryEntry {
  // The name as the file system has it (bytes; not necessarily valid UTF-8).
  std::string name;
  // symlink for a link (never followed), directory for a folder, else regular.
  domain::FileKind kind = domain::FileKind::regular;
  // None for folders; a link's own size for a link.
  std::optional<std::int64_t> size;
  qv::Timestamp modifiedAt = distantPast;
  std::optional<qv::Timestamp> createdAt;
  bool isSymbolicLink = false;

  friend bool operator==(const DirectoryEntry&, const DirectoryEntry&) = default;
};

namespace EnumerationFailureCase {
QV_UNIT_CASE(missing)
QV_UNIT_CASE(notDirectory)
QV_UNIT_CASE(permissionDenied)
struct io {
  std::int32_t code = 0;
  friend bool operator==(const io&, const io&) = default;
};
// The folder's path leads out of the workspace's root.
QV_UNIT_CASE(outsideWorkspace)
}  // namespace EnumerationFailureCase

using EnumerationFailure =
    std::variant<EnumerationFailureCase::missing, EnumerationFailureCase::notDirectory,
                 EnumerationFailureCase::permissionDenied, EnumerationFailureCase::io,
                 EnumerationFailureCase::outsideWorkspace>;

// The folder at `location` (a link to a folder lists that folder), hidden items included, sorted.
// An item whose status cannot be read is listed as a regular item with no size and no dates.
std::expected<std::vector<DirectoryEntry>, EnumerationFailure> enumerateDirectory(const FileLocation& location);

// Folders before everything else (links to folders sort as files), then names by the localized,
// case-insensitive comparison that reads digit runs as numbers; equal names keep their order.
void sortEntries(std::vector<DirectoryEntry>& entries);

// That name comparison: "file9" < "file10", "a.txt" < "B.txt".
std::weak_ordering compareNames(std::string_view a, std::string_view b);

}  // namespace qv::files
