// Attributes and text of files inside a workspace.
#include "FileService/FileReader.h"

#include <fcntl.h>

#include <cerrno>

#include "core/Error.h"
#include "platform/posix/FileSystemCalls.h"
#include "platform/posix/SystemCalls.h"

namespace qv::files {

namespace posix = platform::posix;
namespace Case = FileAccessFailureCase;

qv::Timestamp timestampOf(const struct ::timespec& time) {
  // Whole microseconds, rounded down also before 1970.
  const std::int64_t micro = static_cast<std::int64_t>(time.tv_sec) * 1'000'000 + time.tv_nsec / 1000;
  return qv::timestampFromMicroseconds(micro);
}

FileAttributes FileAttributes::of(const struct ::stat& status) {
  return FileAttributes{static_cast<std::int64_t>(status.st_size), timestampOf(status.st_mtim),
                        S_ISREG(status.st_mode)};
}

FileResult<FileAttributes> FileReader::attributes(const FileLocation& location) const {
  if (location.isRoot()) {
    if (!location.hasValidComponents()) return std::unexpected(Case::outsideWorkspace{});
    auto status = posix::fstat(location.root->descriptor());
    if (!status) return std::unexpected(classify(status.error()));
    return FileAttributes::of(*status);
  }
  auto parent = QV_TRY(location.openParent());
  auto status = posix::statAt(parent.folder.get(), parent.name);
  if (!status) return std::unexpected(classify(status.error()));
  return FileAttributes::of(*status);
}

FileResult<TextFile> FileReader::readText(const FileLocation& location, std::int64_t limit) const {
  auto seen = QV_TRY(attributes(location));
  if (!seen.isRegularFile) return std::unexpected(Case::notAFile{});
  if (seen.size > limit) return std::unexpected(Case::tooLarge{limit});

  // The item may have been swapped since: open without following a final link and check again on
  // the descriptor, so only a regular file within the limit is ever read.
  auto file = location.open(O_RDONLY | O_NONBLOCK, 0, posix::Beneath::notFollowingLastLink);
  if (!file) {
    if (auto* io = qv::as<Case::io>(file.error()); io && io->code == ELOOP) return std::unexpected(Case::notAFile{});
    return std::unexpected(file.error());
  }
  auto status = posix::fstat(file->get());
  if (!status) return std::unexpected(classify(status.error()));
  if (!S_ISREG(status->st_mode)) return std::unexpected(Case::notAFile{});
  if (status->st_size > limit) return std::unexpected(Case::tooLarge{limit});

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(status->st_size));
  std::uint8_t buffer[65536];
  for (;;) {
    auto count = posix::read(file->get(), buffer);
    if (!count) return std::unexpected(classify(count.error()));
    if (*count == 0) break;
    // A file that grew past the limit while being read is refused like one that was too large.
    if (static_cast<std::int64_t>(bytes.size() + *count) > limit) return std::unexpected(Case::tooLarge{limit});
    bytes.append(reinterpret_cast<const char*>(buffer), *count);
  }
  auto decoded = decodeText(bytes);
  if (!decoded) return std::unexpected(Case::notTextual{});
  return TextFile{std::move(decoded->text), decoded->encoding, seen.revision()};
}

}  // namespace qv::files
