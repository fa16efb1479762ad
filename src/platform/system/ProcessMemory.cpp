#include "platform/system/ProcessMemory.h"

#include <malloc.h>

namespace qv::platform {

void keepLargeBuffersOutOfTheHeap() {
  // A fixed threshold also turns off the allocator's own raising of it.
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
}

}  // namespace qv::platform
