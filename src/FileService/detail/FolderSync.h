// Making a rename durable: the folder that holds the new name is flushed after the rename, as the file
// itself was before it, so a crash leaves either the old item or the whole new one.
#pragma once

#include <fcntl.h>

#include "platform/posix/FileSystemCalls.h"
#include "platform/posix/SystemCalls.h"

namespace qv::files::detail {

// `folder` may be an O_PATH descriptor; best effort (a file system that cannot flush a folder is no
// failure of the write that came before).
inline void syncFolder(int folder) {
  auto readable = platform::posix::openBeneath(folder, ".", O_RDONLY | O_DIRECTORY);
  if (readable) (void)platform::posix::fsync(readable->get());
}

}  // namespace qv::files::detail
