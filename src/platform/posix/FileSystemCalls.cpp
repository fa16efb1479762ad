// The descriptor-relative file-system calls.
#include "platform/posix/FileSystemCalls.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace qv::platform::posix {

namespace {

Result<void> checkCall(int result, std::string_view call) {
  if (result != 0) return std::unexpected(lastError(call));
  return {};
}

// The calls take C strings: a name holding a NUL byte would name something else, so it is refused.
bool hasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

SystemError invalidName(std::string_view call) { return SystemError{EINVAL, call}; }

}  // namespace

Result<UniqueFd> openBeneath(int directory, std::string_view path, int flags, mode_t mode, Beneath resolution) {
  if (hasNul(path)) return std::unexpected(invalidName("openat2"));
  const std::string text(path.empty() ? std::string_view(".") : path);
  struct ::open_how how {};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  if (resolution == Beneath::notFollowingLastLink) how.flags |= O_NOFOLLOW;
  // The mode is only accepted with O_CREAT or O_TMPFILE.
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) how.mode = mode;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long descriptor = ::syscall(SYS_openat2, directory, text.c_str(), &how, sizeof how);
    if (descriptor >= 0) return UniqueFd(static_cast<int>(descriptor));
    // EAGAIN: a rename elsewhere raced the lookup; the kernel asks for a retry.
    if (errno != EINTR && errno != EAGAIN) return std::unexpected(lastError("openat2"));
  }
}

Result<struct ::stat> statAt(int directory, std::string_view name) {
  if (hasNul(name)) return std::unexpected(invalidName("fstatat"));
  struct ::stat status {};
  const std::string text(name);
  const int flags = AT_SYMLINK_NOFOLLOW | (text.empty() ? AT_EMPTY_PATH : 0);
  if (::fstatat(directory, text.c_str(), &status, flags) != 0) return std::unexpected(lastError("fstatat"));
  return status;
}

Result<ItemStatus> itemStatusAt(int directory, std::string_view name) {
  if (hasNul(name)) return std::unexpected(invalidName("statx"));
  const std::string text(name);
  struct ::statx extended {};
  const int flags = AT_SYMLINK_NOFOLLOW | (text.empty() ? AT_EMPTY_PATH : 0);
  if (::statx(directory, text.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &extended) != 0)
    return std::unexpected(lastError("statx"));
  ItemStatus item{};
  auto& status = item.status;
  status.st_dev = ::makedev(extended.stx_dev_major, extended.stx_dev_minor);
  status.st_ino = extended.stx_ino;
  status.st_mode = extended.stx_mode;
  status.st_nlink = extended.stx_nlink;
  status.st_uid = extended.stx_uid;
  status.st_gid = extended.stx_gid;
  status.st_size = static_cast<off_t>(extended.stx_size);
  status.st_mtim = {extended.stx_mtime.tv_sec, extended.stx_mtime.tv_nsec};
  status.st_ctim = {extended.stx_ctime.tv_sec, extended.stx_ctime.tv_nsec};
  status.st_atim = {extended.stx_atime.tv_sec, extended.stx_atime.tv_nsec};
  if ((extended.stx_mask & STATX_BTIME) != 0)
    item.birthTime = ::timespec{extended.stx_btime.tv_sec, extended.stx_btime.tv_nsec};
  return item;
}

Result<void> makeDirectoryAt(int directory, std::string_view name, mode_t mode) {
  if (hasNul(name)) return std::unexpected(invalidName("mkdirat"));
  return checkCall(::mkdirat(directory, std::string(name).c_str(), mode), "mkdirat");
}

Result<void> makeSymbolicLinkAt(std::string_view target, int directory, std::string_view name) {
  if (hasNul(name) || hasNul(target)) return std::unexpected(invalidName("symlinkat"));
  return checkCall(::symlinkat(std::string(target).c_str(), directory, std::string(name).c_str()), "symlinkat");
}

Result<std::string> readLinkAt(int directory, std::string_view name) {
  if (hasNul(name)) return std::unexpected(invalidName("readlinkat"));
  const std::string text(name);
  std::string target(256, '\0');
  for (;;) {
    const auto length = ::readlinkat(directory, text.c_str(), target.data(), target.size());
    if (length < 0) return std::unexpected(lastError("readlinkat"));
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

Result<void> unlinkAt(int directory, std::string_view name) {
  if (hasNul(name)) return std::unexpected(invalidName("unlinkat"));
  return checkCall(::unlinkat(directory, std::string(name).c_str(), 0), "unlinkat");
}

Result<void> removeDirectoryAt(int directory, std::string_view name) {
  if (hasNul(name)) return std::unexpected(invalidName("unlinkat"));
  return checkCall(::unlinkat(directory, std::string(name).c_str(), AT_REMOVEDIR), "unlinkat");
}

Result<void> renameAt(int fromDirectory, std::string_view from, int toDirectory, std::string_view to) {
  if (hasNul(from) || hasNul(to)) return std::unexpected(invalidName("renameat"));
  return checkCall(::renameat(fromDirectory, std::string(from).c_str(), toDirectory, std::string(to).c_str()),
               "renameat");
}

Result<void> renameAtNoReplace(int fromDirectory, std::string_view from, int toDirectory, std::string_view to) {
  if (hasNul(from) || hasNul(to)) return std::unexpected(invalidName("renameat2"));
  return checkCall(::renameat2(fromDirectory, std::string(from).c_str(), toDirectory, std::string(to).c_str(),
                           RENAME_NOREPLACE),
               "renameat2");
}

Result<void> linkAt(int fromDirectory, std::string_view from, int toDirectory, std::string_view to) {
  if (hasNul(from) || hasNul(to)) return std::unexpected(invalidName("linkat"));
  return checkCall(::linkat(fromDirectory, std::string(from).c_str(), toDirectory, std::string(to).c_str(), 0), "linkat");
}

Result<void> fchown(int descriptor, uid_t owner, gid_t group) {
  return checkCall(::fchown(descriptor, owner, group), "fchown");
}

Result<void> setModificationTime(int descriptor, struct ::timespec time) {
  const struct ::timespec times[2] = {time, time};
  return checkCall(::futimens(descriptor, times), "futimens");
}

Result<std::vector<DirectoryItem>> listDirectory(int directory) {
  const int copy = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(lastError("fcntl"));
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    auto error = lastError("fdopendir");
    ::close(copy);
    return std::unexpected(error);
  }
  // The duplicate shares its offset with the caller's descriptor: start from the top.
  ::rewinddir(stream);
  std::vector<DirectoryItem> items;
  for (;;) {
    errno = 0;
    const struct ::dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      const int error = errno;
      ::closedir(stream);
      if (error != 0) return std::unexpected(SystemError{error, "readdir"});
      return items;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    items.push_back(DirectoryItem{std::string(name), entry->d_type});
  }
}

Result<std::string> pathOfDescriptor(int descriptor) {
  const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
  std::string target(256, '\0');
  for (;;) {
    const auto length = ::readlink(link.c_str(), target.data(), target.size());
    if (length < 0) return std::unexpected(lastError("readlink"));
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

Result<VolumeSpace> volumeSpace(int descriptor) {
  struct ::statvfs volume {};
  if (::fstatvfs(descriptor, &volume) != 0) return std::unexpected(lastError("fstatvfs"));
  const auto available = static_cast<unsigned __int128>(volume.f_bavail) * volume.f_frsize;
  const auto limit = static_cast<unsigned __int128>(INT64_MAX);
  return VolumeSpace{static_cast<std::int64_t>(available > limit ? limit : available)};
}

}  // namespace qv::platform::posix
