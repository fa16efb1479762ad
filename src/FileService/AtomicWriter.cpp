// The atomic text writer.
#include "FileService/AtomicWriter.h"

#include <fcntl.h>

#include <cerrno>

#include "FileService/HiddenSibling.h"
#include "FileService/TextCoding.h"
#include "FileService/detail/FolderSync.h"
#include "core/Error.h"
#include "platform/posix/FileSystemCalls.h"
#include "platform/posix/SystemCalls.h"

namespace qv::files {

namespace posix = platform::posix;
namespace AccessCase = FileAccessFailureCase;

namespace {


// The new content under a hidden name in `folder`; nothing is left behind on failure.
FileResult<std::string> writeHiddenSibling(int folder, std::string_view name, std::string_view bytes) {
  const std::string hidden = hiddenSiblingName(name, ".tmp");
  auto file = posix::openBeneath(folder, hidden, O_WRONLY | O_CREAT | O_EXCL, 0666,
                                 posix::Beneath::notFollowingLastLink);
  if (!file) return std::unexpected(classify(file.error()));
  auto written = posix::writeAll(file->get(), bytes);
  if (written) written = posix::fsync(file->get());
  if (written) written = file->close();
  if (!written) {
    (void)posix::unlinkAt(folder, hidden);
    return std::unexpected(classify(written.error()));
  }
  return hidden;
}

}  // namespace

FileResult<domain::FileRevision> AtomicWriter::write(std::string_view text, const FileLocation& location,
                                                     domain::TextEncoding encoding,
                                                     const std::optional<domain::FileRevision>& expected) const {
  auto existed = QV_TRY(location.exists());
  if (existed && !expected) return std::unexpected(AccessCase::alreadyExists{});
  if (existed) {
    auto current = QV_TRY(reader.attributes(location));
    if (current.revision() != *expected) return std::unexpected(AccessCase::revisionMismatch{current.revision()});
  } else if (expected) {
    return std::unexpected(AccessCase::revisionMismatch{*expected});
  }

  auto bytes = encodeText(text, encoding);
  if (!bytes) return std::unexpected(AccessCase::notTextual{});

  auto target = QV_TRY(location.resolved());
  auto parent = QV_TRY(target.openParentForChange());
  const int folder = parent.folder.get();
  const std::string& name = parent.name;

  auto hidden = QV_TRY(writeHiddenSibling(folder, name, *bytes));

  posix::Result<void> placed;
  if (existed) {
    // Best effort: the replacement keeps the replaced file's mode, owner and group.
    if (auto status = posix::statAt(folder, name)) {
      if (auto file = posix::openBeneath(folder, hidden, O_RDONLY, 0, posix::Beneath::notFollowingLastLink)) {
        (void)posix::fchown(file->get(), status->st_uid, status->st_gid);
        (void)posix::fchmod(file->get(), status->st_mode & 07777);
      }
    }
    placed = posix::renameAt(folder, hidden, folder, name);
  } else {
    placed = posix::renameAtNoReplace(folder, hidden, folder, name);
    // File systems without an exclusive rename: a second hard link never replaces either.
    if (!placed && (placed.error().code == EINVAL || placed.error().code == ENOSYS)) {
      placed = posix::linkAt(folder, hidden, folder, name);
      if (placed) (void)posix::unlinkAt(folder, hidden);
    }
  }
  if (!placed) {
    (void)posix::unlinkAt(folder, hidden);
    return std::unexpected(classify(placed.error()));
  }
  detail::syncFolder(folder);

  auto status = posix::statAt(folder, name);
  if (!status) return std::unexpected(classify(status.error()));
  return FileAttributes::of(*status).revision();
}

}  // namespace qv::files
