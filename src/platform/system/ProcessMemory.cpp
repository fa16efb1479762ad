#include "platform/system/ProcessMemory.h"

#include <malloc.h>

namespace qv::platform {

void keepLargeBuffersOutOfTheHeap() {
  // A fixed threshold also turns off the allocator's own raising of it.
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  // What a heap keeps free at its top before it hands memory back: everything below the mapping
  // threshold lives in the heaps, and at the default (128 KiB) every freed 64 KiB frame buffer handed
  // pages back that the next one faulted in again.
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
}

}  // namespace qv::platform
