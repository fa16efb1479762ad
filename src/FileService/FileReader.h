// Reading an item's attributes and revision stamp, and a whole regular file as text.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "FileService/FileAccessFailure.h"
#include "FileService/RootFolder.h"
#include "FileService/TextCoding.h"
#include "core/Time.h"
#include "domain/ResourceFile.h"

namespace qv::files {

// The time an item reports when the file system gives none: 0001-01-01T00:00:00Z.
inline constexpr qv::Timestamp distantPast = qv::timestampFromMicroseconds(-62'135'769'600'000'000);

struct FileAttributes {
  std::int64_t size = 0;
  qv::Timestamp modifiedAt = distantPast;
  bool isRegularFile = false;

  // The item's stamp: its modification time cut down to a whole millisecond, its size, no digest.
  domain::FileRevision revision() const { return domain::FileRevision::make(modifiedAt, size); }
  static FileAttributes of(const struct ::stat& status);
  friend bool operator==(const FileAttributes&, const FileAttributes&) = default;
};

qv::Timestamp timestampOf(const struct ::timespec& time);

struct TextFile {
  std::string text;
  domain::TextEncoding encoding = domain::TextEncoding::utf8;
  domain::FileRevision revision;
  friend bool operator==(const TextFile&, const TextFile&) = default;
};

// Stateless; blocking calls for the blocking executor.
struct FileReader {
  // The item itself: a final symbolic link is not followed, so a link is never a regular file.
  FileResult<FileAttributes> attributes(const FileLocation& location) const;

  // The whole file decoded: notAFile for anything but a regular file (a link too), tooLarge carrying
  // `limit` when it holds more than `limit` bytes, notTextual when no decoding fits. The revision is the
  // one seen before the read.
  FileResult<TextFile> readText(const FileLocation& location, std::int64_t limit) const;
};

}  // namespace qv::files
