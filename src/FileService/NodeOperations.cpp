// Node operations inside a workspace.
#include "FileService/NodeOperations.h"

#include <fcntl.h>
#include <sys/sendfile.h>

#include <cerrno>

#include "FileService/HiddenSibling.h"
#include "core/Error.h"
#include "platform/posix/FileSystemCalls.h"
#include "platform/posix/SystemCalls.h"

namespace qv::files {

namespace posix = platform::posix;
namespace Case = FileAccessFailureCase;

namespace {


FileResult<void> failedWith(const posix::SystemError& error) { return std::unexpected(classify(error)); }

FileResult<void> copyContents(int from, int to) {
  for (;;) {
    const auto copied = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (copied == 0) return {};
    if (copied > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return failedWith(posix::lastError("copy_file_range"));
    break;
  }
  // Where the file system cannot copy ranges, a plain read and write loop.
  std::uint8_t buffer[262144];
  for (;;) {
    auto count = posix::read(from, buffer);
    if (!count) return failedWith(count.error());
    if (*count == 0) return {};
    auto written = posix::writeAll(to, std::span<const std::uint8_t>(buffer, *count));
    if (!written) return failedWith(written.error());
  }
}

}  // namespace

FileResult<void> removeTree(int folder, std::string_view name) {
  auto status = posix::statAt(folder, name);
  if (!status) return failedWith(status.error());
  if (!S_ISDIR(status->st_mode)) {
    auto removed = posix::unlinkAt(folder, name);
    if (!removed) return failedWith(removed.error());
    return {};
  }
  auto inner = posix::openBeneath(folder, name, O_RDONLY | O_DIRECTORY, 0, posix::Beneath::notFollowingLastLink);
  if (!inner) return failedWith(inner.error());
  auto items = posix::listDirectory(inner->get());
  if (!items) return failedWith(items.error());
  for (const auto& item : *items) {
    auto removed = removeTree(inner->get(), item.name);
    if (!removed && !qv::is<Case::missing>(removed.error())) return removed;
  }
  auto removed = posix::removeDirectoryAt(folder, name);
  if (!removed) return failedWith(removed.error());
  return {};
}

FileResult<void> NodeOperations::create(const FileLocation& location, domain::FileKind kind) const {
  auto existing = QV_TRY(location.exists());
  if (existing) return std::unexpected(Case::alreadyExists{});
  switch (kind) {
    case domain::FileKind::regular: {
      auto parent = location.openParentForChange();
      if (!parent) {
        if (qv::is<Case::outsideWorkspace>(parent.error()) || qv::is<Case::permissionDenied>(parent.error()))
          return std::unexpected(parent.error());
        return std::unexpected(Case::io{512});
      }
      auto file = posix::openBeneath(parent->folder.get(), parent->name, O_WRONLY | O_CREAT | O_EXCL, 0666,
                                     posix::Beneath::notFollowingLastLink);
      if (!file) return std::unexpected(Case::io{512});
      return {};
    }
    case domain::FileKind::directory: {
      auto parent = QV_TRY(location.openParentForChange());
      auto made = posix::makeDirectoryAt(parent.folder.get(), parent.name, 0777);
      if (!made) return failedWith(made.error());
      return {};
    }
    default:
      return std::unexpected(Case::io{518});
  }
}

FileResult<void> NodeOperations::move(const FileLocation& from, const FileLocation& to) const {
  auto source = QV_TRY(from.exists());
  if (!source) return std::unexpected(Case::missing{});
  auto target = QV_TRY(to.exists());
  if (target) return std::unexpected(Case::alreadyExists{});
  auto fromParent = QV_TRY(from.openParentForChange());
  auto toParent = QV_TRY(to.openParentForChange());
  auto moved = posix::renameAtNoReplace(fromParent.folder.get(), fromParent.name, toParent.folder.get(),
                                        toParent.name);
  if (!moved && (moved.error().code == EINVAL || moved.error().code == ENOSYS)) {
    auto again = to.exists();
    if (again && *again) return std::unexpected(Case::alreadyExists{});
    moved = posix::renameAt(fromParent.folder.get(), fromParent.name, toParent.folder.get(), toParent.name);
  }
  if (!moved) return failedWith(moved.error());
  return {};
}

FileResult<void> NodeOperations::remove(const FileLocation& location, bool permanently, bool includingContents) const {
  auto existing = QV_TRY(location.exists());
  if (!existing) return std::unexpected(Case::missing{});
  if (!includingContents) {
    auto folder = location.open(O_RDONLY | O_DIRECTORY);
    if (folder) {
      auto items = posix::listDirectory(folder->get());
      if (!items) return failedWith(items.error());
      if (!items->empty()) return std::unexpected(Case::directoryNotEmpty{});
    } else if (!qv::is<Case::io>(folder.error()) || std::get<Case::io>(folder.error()).code != ENOTDIR) {
      return std::unexpected(folder.error());
    }
  }
  auto parent = QV_TRY(location.openParentForChange());
  if (permanently) return removeTree(parent.folder.get(), parent.name);
  return trash.moveToTrash(parent.folder.get(), parent.name);
}

FileResult<FileLocation> NodeOperations::stageCopy(const FileLocation& source) const {
  auto parent = QV_TRY(source.openParent());
  auto status = posix::statAt(parent.folder.get(), parent.name);
  if (!status) return std::unexpected(classify(status.error()));
  if (!S_ISREG(status->st_mode)) return std::unexpected(Case::notAFile{});

  auto input = posix::openBeneath(parent.folder.get(), parent.name, O_RDONLY | O_NONBLOCK, 0,
                                  posix::Beneath::notFollowingLastLink);
  if (!input) {
    if (input.error().code == ELOOP) return std::unexpected(Case::notAFile{});
    return std::unexpected(classify(input.error()));
  }
  const std::string hidden = hiddenSiblingName(parent.name, ".tmp");
  auto output = posix::openBeneath(parent.folder.get(), hidden, O_WRONLY | O_CREAT | O_EXCL,
                                   status->st_mode & 0777, posix::Beneath::notFollowingLastLink);
  if (!output) return std::unexpected(classify(output.error()));
  auto copied = copyContents(input->get(), output->get());
  if (copied) {
    (void)posix::fchmod(output->get(), status->st_mode & 07777);
    (void)posix::setModificationTime(output->get(), status->st_mtim);
    if (auto closed = output->close(); !closed) copied = std::unexpected(classify(closed.error()));
  }
  if (!copied) {
    (void)posix::unlinkAt(parent.folder.get(), hidden);
    return std::unexpected(copied.error());
  }
  return source.parent().appending(hidden);
}

FileResult<bool> NodeOperations::placeWithoutReplacing(const FileLocation& staged, const FileLocation& destination) const {
  auto from = QV_TRY(staged.openParent());
  auto to = QV_TRY(destination.openParentForChange());
  auto placed = posix::renameAtNoReplace(from.folder.get(), from.name, to.folder.get(), to.name);
  if (placed) return true;
  switch (placed.error().code) {
    case EPERM:
    case EACCES:
      return std::unexpected(Case::permissionDenied{});
    case ENOENT:
      return std::unexpected(Case::missing{});
    case EEXIST:
    case ENOTEMPTY:
      return false;
    case ENOSPC:
      return std::unexpected(Case::outOfSpace{});
    case EINVAL:
    case ENOTSUP:
    case ENOSYS:
      break;
    default:
      return std::unexpected(Case::io{placed.error().code});
  }
  auto taken = QV_TRY(destination.exists());
  if (taken) return false;
  auto moved = posix::renameAt(from.folder.get(), from.name, to.folder.get(), to.name);
  if (moved) return true;
  auto failure = classify(moved.error());
  if (qv::is<Case::alreadyExists>(failure)) return false;
  return std::unexpected(failure);
}

void NodeOperations::discard(const FileLocation& location) const {
  auto parent = location.openParent();
  if (parent) (void)removeTree(parent->folder.get(), parent->name);
}

std::string DuplicateNaming::candidate(std::string_view name, std::int64_t number) {
  const auto dot = name.rfind('.');
  const std::string suffix = " " + std::to_string(number);
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
    return std::string(name) + suffix;
  return std::string(name.substr(0, dot)) + suffix + std::string(name.substr(dot));
}

}  // namespace qv::files
