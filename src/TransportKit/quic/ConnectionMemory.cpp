// A QUIC connection's allocator: the heap for everything but the decryption buffer, pages of its own for it.
#include "TransportKit/quic/ConnectionMemory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace qv::transport::quic::detail {

namespace {

// The decryption buffer's first size; every other block the library grows starts below it.
constexpr std::size_t scratchStart = 2048;

// The block identified as the decryption buffer was checked against this release line of the library;
// with another one the buffer still gets its own pages, but they are never handed back.
bool knownLibrary() {
  static const bool known = (ngtcp2_version(0)->version_num >> 8) == (NGTCP2_VERSION_NUM >> 8) &&
                            (NGTCP2_VERSION_NUM >> 8) == 0x000c;
  return known;
}

void* mapPages(std::size_t size) {
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return mapped == MAP_FAILED ? nullptr : mapped;
}

}  // namespace

ConnectionMemory::ConnectionMemory()
    : mem_{this, &ConnectionMemory::allocate, &ConnectionMemory::release, &ConnectionMemory::allocateZeroed,
           &ConnectionMemory::reallocate} {}

ConnectionMemory::~ConnectionMemory() {
  if (scratch_) ::munmap(scratch_, scratchSize_);
}

void ConnectionMemory::releaseScratch() {
  if (scratch_ && knownLibrary()) ::madvise(scratch_, scratchSize_, MADV_DONTNEED);
}

void* ConnectionMemory::allocate(std::size_t size, void*) { return std::malloc(size); }

void* ConnectionMemory::allocateZeroed(std::size_t count, std::size_t size, void*) {
  return std::calloc(count, size);
}

void ConnectionMemory::release(void* pointer, void* self) {
  auto* memory = static_cast<ConnectionMemory*>(self);
  if (pointer && pointer == memory->scratch_) {
    ::munmap(memory->scratch_, memory->scratchSize_);
    memory->scratch_ = nullptr;
    memory->scratchSize_ = 0;
    return;
  }
  std::free(pointer);
}

void* ConnectionMemory::reallocate(void* pointer, std::size_t size, void* self) {
  auto* memory = static_cast<ConnectionMemory*>(self);
  if (pointer && pointer == memory->scratch_) {
    void* moved = ::mremap(memory->scratch_, memory->scratchSize_, size, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return nullptr;
    memory->scratch_ = moved;
    memory->scratchSize_ = size;
    return moved;
  }
  if (!pointer && size >= scratchStart && !memory->scratch_) {
    memory->scratch_ = mapPages(size);
    memory->scratchSize_ = memory->scratch_ ? size : 0;
    return memory->scratch_;
  }
  return std::realloc(pointer, size);
}

}  // namespace qv::transport::quic::detail
