// Looking inside archives of every format and filter the archive library reads, and unpacking them
// without trusting a single entry path: a path is cut into components, ".." rejects it, nothing is
// written below a linked folder, links must stay inside the destination as the tree stands, hard links
// and device files are never made, and permissions are cut to 0755 or 0644.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "FileService/RootFolder.h"
#include "core/Time.h"
#include "core/Variant.h"
#include "domain/ResourceFile.h"

namespace qv::files {

struct ArchiveEntry {
  // Never empty; never "", "." or "..".
  std::vector<std::string> components;
  // regular, directory or symlink.
  domain::FileKind kind = domain::FileKind::regular;
  // Only for a regular file whose header sets one.
  std::optional<std::int64_t> size;
  // Whole seconds.
  std::optional<qv::Timestamp> modifiedAt;
  bool isEncrypted = false;

  std::string name() const { return components.empty() ? std::string() : components.back(); }
  friend bool operator==(const ArchiveEntry&, const ArchiveEntry&) = default;
};

struct ArchiveIndex {
  std::string format;
  // Each folder's direct children, folders first then names; the root's key is the empty list.
  std::map<std::vector<std::string>, std::vector<ArchiveEntry>> folders;
  std::int64_t skippedCount = 0;
  bool hasEncryptedEntries = false;
  // Distinct paths, implied folders included.
  std::int64_t count = 0;
  // The declared sizes of the regular files, held at the largest value rather than overflowing.
  std::int64_t declaredBytes = 0;

  // Fills in implied folders: an explicit folder entry replaces an implied one, the first dated folder
  // entry wins, and otherwise the later entry of a path wins.
  static ArchiveIndex make(std::string format, const std::vector<ArchiveEntry>& entries, std::int64_t skippedCount);
  // The root always has a list (possibly empty); another folder the index lacks has none.
  const std::vector<ArchiveEntry>* entries(const std::vector<std::string>& folder) const;
  std::optional<ArchiveEntry> entry(const std::vector<std::string>& components) const;
};

namespace ArchiveFailureCase {
QV_UNIT_CASE(notAnArchive)
struct tooManyEntries {
  std::int64_t limit = 0;
  friend bool operator==(const tooManyEntries&, const tooManyEntries&) = default;
};
QV_UNIT_CASE(encrypted)
struct tooLarge {
  std::int64_t limit = 0;
  friend bool operator==(const tooLarge&, const tooLarge&) = default;
};
QV_UNIT_CASE(damaged)
QV_UNIT_CASE(missing)
QV_UNIT_CASE(outOfSpace)
struct io {
  std::int32_t code = 0;
  friend bool operator==(const io&, const io&) = default;
};
}  // namespace ArchiveFailureCase

using ArchiveFailure =
    std::variant<ArchiveFailureCase::notAnArchive, ArchiveFailureCase::tooManyEntries, ArchiveFailureCase::encrypted,
                 ArchiveFailureCase::tooLarge, ArchiveFailureCase::damaged, ArchiveFailureCase::missing,
                 ArchiveFailureCase::outOfSpace, ArchiveFailureCase::io>;

template <class T>
using ArchiveResult = std::expected<T, ArchiveFailure>;

struct ArchiveExtraction {
  // Regular files written plus links made.
  std::int64_t files = 0;
  // Folder entries made (not folders made only as parents).
  std::int64_t folders = 0;
  std::int64_t bytes = 0;
  // Headers left out, entries below a linked folder, links whose target was refused.
  std::int64_t skipped = 0;
  friend bool operator==(const ArchiveExtraction&, const ArchiveExtraction&) = default;
};

namespace ArchiveReader {

// Every header read once, data skipped. Fails with missing, notAnArchive, io 12 (no reader),
// tooManyEntries (more than `limit` headers, left-out ones counted) or damaged.
ArchiveResult<ArchiveIndex> index(const FileLocation& archive, std::int64_t limit);

// The components of an entry path: split at "/", empty and "." pieces dropped; none when a piece is
// ".." or nothing remains.
std::optional<std::vector<std::string>> components(std::string_view path);

// Called after each folder, link or file made, with the bytes written so far; false stops the
// extraction with io 89.
using Progress = std::function<bool(std::int64_t bytesWritten)>;

// Unpacks the whole archive into the existing folder `destination`, writing at most `byteLimit` data
// bytes. Every item is made relative to the destination's descriptor and no path is followed through a
// link, so nothing can land outside it. On failure what was written stays for the caller to remove.
ArchiveResult<ArchiveExtraction> extract(const FileLocation& archive, const FileLocation& destination,
                                         std::int64_t byteLimit, const Progress& progress);

// Writes the first regular-file entry with exactly these components into a new file at `destination`
// (its folder must exist): missing for no such entry or one that is not a regular file, encrypted,
// tooLarge (declared or actual size beyond the limit). A failure leaves no destination file.
ArchiveResult<void> extractEntry(const std::vector<std::string>& components, const FileLocation& archive,
                                 const FileLocation& destination, std::int64_t byteLimit);

// Whether a link at `link` (its components) with target `target` stays inside the destination, by
// the target's text alone: absolute targets and ".." above the destination are refused.
bool linkStaysInside(const std::vector<std::string>& link, std::string_view target);

std::string libraryVersion();

}  // namespace ArchiveReader

namespace ArchiveNaming {
// "Photos" for "Photos.ZIP", "site 3" for "site.tar.gz" attempt 3, "notes.txt folder" for a name
// without an archive suffix.
std::string folderName(std::string_view archiveName, std::int64_t attempt);
}  // namespace ArchiveNaming

}  // namespace qv::files
