// The file primitives of transfers: describing a download (size, SHA-256, revision) and reading it in
// portions from any offset; staging an upload beside its destination, checking it and putting it in place.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "FileService/FileAccessFailure.h"
#include "FileService/RootFolder.h"
#include "core/Bytes.h"
#include "core/Variant.h"
#include "domain/ResourceFile.h"
#include "platform/posix/UniqueFd.h"

namespace qv::files {

namespace detail {
class RunningDigest;
}  // namespace detail

inline constexpr std::size_t hashPieceSize = 262144;

struct DownloadDescription {
  // The bytes read and hashed.
  std::int64_t size = 0;
  // SHA-256 of those bytes, 32 bytes.
  qv::Bytes checksum;
  // The stamp seen before reading.
  domain::FileRevision revision;
  friend bool operator==(const DownloadDescription&, const DownloadDescription&) = default;
};

struct DownloadSource {
  // notAFile for anything but a regular file (links followed beneath the root).
  FileResult<DownloadDescription> describe(const FileLocation& file) const;
};

// One open download; one caller at a time.
class ChunkReader {
 public:
  static FileResult<ChunkReader> open(const FileLocation& file, std::int64_t offset);

  // (the offset the bytes start at, the bytes), or none at the end of the file.
  FileResult<std::optional<std::pair<std::int64_t, qv::Bytes>>> read(std::size_t upToCount);
  platform::posix::Result<void> close();
  std::int64_t offset() const { return offset_; }

 private:
  ChunkReader(platform::posix::UniqueFd file, std::int64_t offset) : file_(std::move(file)), offset_(offset) {}
  platform::posix::UniqueFd file_;
  std::int64_t offset_ = 0;
};

namespace TransferFailureCase {
struct sizeMismatch {
  std::int64_t expected = 0;
  std::int64_t actual = 0;
  friend bool operator==(const sizeMismatch&, const sizeMismatch&) = default;
};
struct io {
  std::int32_t code = 0;
  friend bool operator==(const io&, const io&) = default;
};
QV_UNIT_CASE(checksumMismatch)
}  // namespace TransferFailureCase

using TransferFailure =
    std::variant<TransferFailureCase::sizeMismatch, TransferFailureCase::io, TransferFailureCase::checksumMismatch>;

// One upload in progress: portions go to a staging file that is created relative to its folder's open
// descriptor (never through a link of that name), and the destination is replaced only by a staged
// file of the announced size and SHA-256.
class UploadSink {
 public:
  // missing when the destination's folder does not exist or is no folder; permissionDenied when the
  // staging file cannot be created. With `resume` an existing staging file keeps its bytes.
  static FileResult<UploadSink> open(const FileLocation& destination, const FileLocation& staging, bool resume);

  // Bytes in the staging file: the offset the next new portion must start at.
  std::int64_t written() const { return written_; }
  // A portion beyond `written` fails with io 22; bytes already held are skipped unseen.
  FileResult<void> write(std::span<const std::uint8_t> bytes, std::int64_t offset);
  // Checks and places the staged file; every failure discards it. Not to be used again afterwards.
  std::expected<void, TransferFailure> finish(std::int64_t expectedSize, std::span<const std::uint8_t> checksum);
  // Abandons the upload and removes the staging file; never fails.
  void discard();

  static platform::posix::Result<qv::Bytes> sha256(int file);

 private:
  UploadSink() = default;
  platform::posix::UniqueFd destinationFolder_;
  std::string destinationName_;
  platform::posix::UniqueFd stagingFolder_;
  std::string stagingName_;
  platform::posix::UniqueFd file_;
  // The staging file this sink made or resumed, told apart from a later one under the same name.
  dev_t stagingDevice_ = 0;
  ino_t stagingInode_ = 0;
  std::int64_t written_ = 0;
  // Where the disk's writing of what came before was last started.
  std::int64_t writingFrom_ = 0;
  // SHA-256 of every byte written so far, while the sink has written all of them itself in order; none
  // for a resumed staging file or after a failed write, and then finish() reads the file again.
  std::shared_ptr<detail::RunningDigest> running_;
};

}  // namespace qv::files
