// The descriptor-relative file-system calls: opening beneath a folder (openat2), renames that never
// replace, item status without following the last link, folder listings and inotify. Each works on an
// open folder descriptor and one name, or on a path the kernel resolves beneath that folder.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/SystemError.h"
#include "platform/posix/UniqueFd.h"

namespace qv::platform::posix {

// How openBeneath resolves its path.
enum class Beneath : std::uint8_t {
  // Symbolic links are followed while they stay below the folder; one leading out fails with EXDEV.
  followingLinks,
  // As above, but a symbolic link as the last component is not followed (O_NOFOLLOW semantics).
  notFollowingLastLink,
};

// Opens `path` (relative, or "." for the folder itself) beneath the open folder `directory` with
// openat2(RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS): "..", absolute links and links that climb out
// cannot lead anywhere but below it, whatever is swapped in meanwhile. Close-on-exec always.
Result<UniqueFd> openBeneath(int directory, std::string_view path, int flags, mode_t mode = 0,
                             Beneath resolution = Beneath::followingLinks);

// The status of `name` in `directory`, never following a last symbolic link; an empty name is the
// folder itself.
Result<struct ::stat> statAt(int directory, std::string_view name);
// statx with the birth time where the file system records one (AT_SYMLINK_NOFOLLOW).
struct ItemStatus {
  struct ::stat status;
  std::optional<struct ::timespec> birthTime;
};
Result<ItemStatus> itemStatusAt(int directory, std::string_view name);

Result<void> makeDirectoryAt(int directory, std::string_view name, mode_t mode);
Result<void> makeSymbolicLinkAt(std::string_view target, int directory, std::string_view name);
Result<std::string> readLinkAt(int directory, std::string_view name);
// Removes a file or a symbolic link (not a folder).
Result<void> unlinkAt(int directory, std::string_view name);
Result<void> removeDirectoryAt(int directory, std::string_view name);
// Replaces whatever is at the destination.
Result<void> renameAt(int fromDirectory, std::string_view from, int toDirectory, std::string_view to);
// Never replaces: EEXIST when the destination name is taken; EINVAL where the file system cannot
// rename exclusively.
Result<void> renameAtNoReplace(int fromDirectory, std::string_view from, int toDirectory, std::string_view to);
// A second name for an item; EEXIST when `to` is taken, never replacing it.
Result<void> linkAt(int fromDirectory, std::string_view from, int toDirectory, std::string_view to);
Result<void> fchown(int descriptor, uid_t owner, gid_t group);
// Sets the modification (and access) time of an open file.
Result<void> setModificationTime(int descriptor, struct ::timespec time);

struct DirectoryItem {
  std::string name;
  // The d_type the listing reported (DT_UNKNOWN when the file system gives none).
  unsigned char type = 0;
};
// The names in an open folder except "." and ".."; the descriptor is duplicated, so the caller's stays open.
Result<std::vector<DirectoryItem>> listDirectory(int directory);

// The path the kernel has for an open descriptor (/proc/self/fd), e.g. to learn where links led.
Result<std::string> pathOfDescriptor(int descriptor);

struct VolumeSpace {
  std::int64_t availableBytes = 0;
};
Result<VolumeSpace> volumeSpace(int descriptor);

}  // namespace qv::platform::posix
