// Closing owned descriptors.
#include "platform/posix/UniqueFd.h"

#include <unistd.h>

namespace qv::platform::posix {

void UniqueFd::reset(int descriptor) noexcept {
  int previous = std::exchange(descriptor_, descriptor < 0 ? -1 : descriptor);
  // Linux releases the descriptor even when close fails (EINTR included), so nothing is retried.
  if (previous >= 0) ::close(previous);
}

Result<void> UniqueFd::close() {
  int previous = release();
  if (previous < 0) return {};
  if (::close(previous) != 0) return std::unexpected(lastError("close"));
  return {};
}

}  // namespace qv::platform::posix
