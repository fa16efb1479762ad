// A QUIC connection's allocator: the heap for small blocks, pages of their own for large ones.
#include "TransportKit/quic/ConnectionMemory.h"

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <cstdlib>

namespace qv::transport::quic::detail {

namespace {

// From this size a block gets pages of its own.
constexpr std::size_t ownPagesFrom = 4096;
// The decryption buffer's first size; every other block the library grows starts below it.
constexpr std::size_t scratchStart = 2048;

// The block taken for the decryption buffer was checked against this release line of the library; with
// another one its pages are never handed back.
bool knownLibrary() {
  static const bool known = (NGTCP2_VERSION_NUM >> 8) == 0x000c &&
                            (ngtcp2_version(0)->version_num >> 8) == (NGTCP2_VERSION_NUM >> 8);
  return known;
}

// The leak checker scans the heap for pointers but not pages mapped beside it; the blocks the library
// keeps there point to its heap blocks.
void watch(const void* address, std::size_t size) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_register_root_region(address, size);
#else
  (void)address;
  (void)size;
#endif
}

void unwatch(const void* address, std::size_t size) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_unregister_root_region(address, size);
#else
  (void)address;
  (void)size;
#endif
}

void unmap(void* address, std::size_t size) {
  unwatch(address, size);
  ::munmap(address, size);
}

}  // namespace

ConnectionMemory::ConnectionMemory()
    : mem_{this, &ConnectionMemory::allocate, &ConnectionMemory::release, &ConnectionMemory::allocateZeroed,
           &ConnectionMemory::reallocate} {}

ConnectionMemory::~ConnectionMemory() {
  for (const auto& mapping : mappings_) unmap(mapping.address, mapping.size);
}

void ConnectionMemory::releaseScratch() {
  if (!scratch_ || !knownLibrary()) return;
  auto mapping = mappingOf(scratch_);
  if (mapping != mappings_.end()) ::madvise(mapping->address, mapping->size, MADV_DONTNEED);
}

void* ConnectionMemory::map(std::size_t size) {
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  // Called from C: a failure is a null block, never an exception.
  try {
    mappings_.push_back(Mapping{mapped, size});
  } catch (...) {
    ::munmap(mapped, size);
    return nullptr;
  }
  watch(mapped, size);
  return mapped;
}

std::vector<ConnectionMemory::Mapping>::iterator ConnectionMemory::mappingOf(void* pointer) {
  return std::find_if(mappings_.begin(), mappings_.end(),
                      [pointer](const Mapping& mapping) { return mapping.address == pointer; });
}

void* ConnectionMemory::allocate(std::size_t size, void* self) {
  if (size >= ownPagesFrom) return static_cast<ConnectionMemory*>(self)->map(size);
  return std::malloc(size);
}

// The library zeroes only what it then writes all through (the connection itself): on pages of its own
// such a block would cost whole pages beyond its size.
void* ConnectionMemory::allocateZeroed(std::size_t count, std::size_t size, void*) {
  return std::calloc(count, size);
}

void ConnectionMemory::release(void* pointer, void* self) {
  if (!pointer) return;
  auto* memory = static_cast<ConnectionMemory*>(self);
  if (!memory->mappings_.empty()) {
    if (auto mapping = memory->mappingOf(pointer); mapping != memory->mappings_.end()) {
      unmap(mapping->address, mapping->size);
      memory->mappings_.erase(mapping);
      if (pointer == memory->scratch_) memory->scratch_ = nullptr;
      return;
    }
  }
  std::free(pointer);
}

void* ConnectionMemory::reallocate(void* pointer, std::size_t size, void* self) {
  auto* memory = static_cast<ConnectionMemory*>(self);
  if (!pointer) {
    const bool scratch = size >= scratchStart && !memory->scratch_;
    if (!scratch) return allocate(size, self);
    memory->scratch_ = memory->map(size);
    return memory->scratch_;
  }
  auto mapping = memory->mappings_.empty() ? memory->mappings_.end() : memory->mappingOf(pointer);
  if (mapping != memory->mappings_.end()) {
    void* moved = ::mremap(mapping->address, mapping->size, size, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return nullptr;
    unwatch(mapping->address, mapping->size);
    watch(moved, size);
    if (pointer == memory->scratch_) memory->scratch_ = moved;
    *mapping = Mapping{moved, size};
    return moved;
  }
  return std::realloc(pointer, size);
}

}  // namespace qv::transport::quic::detail
