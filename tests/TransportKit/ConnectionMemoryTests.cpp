// The QUIC connection allocator: blocks keep their contents, and only the decryption buffer's pages are
// ever handed back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "TransportKit/quic/ConnectionMemory.h"

namespace qv::transport::quic::detail {
namespace {

struct Block {
  std::uint8_t* data;
  std::size_t size;
};

bool filledWith(const Block& block, std::uint8_t value) {
  for (std::size_t index = 0; index < block.size; ++index)
    if (block.data[index] != value) return false;
  return true;
}

// The library's allocation patterns: the decryption buffer (realloc from nothing at 2 KiB or more, then
// doubled), a queue array (realloc from nothing at 32 bytes, doubled past a page), the acknowledgement
// frame (malloc, then realloc), pools (malloc and calloc of a page and more) and small blocks.
TEST(ConnectionMemory, KeepsEveryBlockButTheDecryptionBufferAcrossARelease) {
  ConnectionMemory memory;
  const ngtcp2_mem* mem = memory.get();
  auto grow = [&](void* pointer, std::size_t from, std::size_t to) {
    for (std::size_t size = from; size <= to; size *= 2) {
      pointer = mem->realloc(pointer, size, mem->user_data);
      if (!pointer) return pointer;
    }
    return pointer;
  };
  auto* scratch = static_cast<std::uint8_t*>(grow(nullptr, 2048, 65536));
  auto* queue = static_cast<std::uint8_t*>(grow(nullptr, 32, 16384));
  auto* acknowledgement = static_cast<std::uint8_t*>(mem->realloc(mem->malloc(600, mem->user_data), 9000, mem->user_data));
  auto* pool = static_cast<std::uint8_t*>(mem->malloc(12200, mem->user_data));
  auto* zeroed = static_cast<std::uint8_t*>(mem->calloc(64, 180, mem->user_data));
  auto* small = static_cast<std::uint8_t*>(mem->malloc(100, mem->user_data));
  ASSERT_TRUE(scratch && queue && acknowledgement && pool && zeroed && small);
  EXPECT_TRUE(filledWith({zeroed, 64 * 180}, 0));

  std::memset(scratch, 0x5a, 65536);
  const std::vector<Block> kept{{queue, 16384}, {acknowledgement, 9000}, {pool, 12200}, {zeroed, 64 * 180}, {small, 100}};
  for (const auto& block : kept) std::memset(block.data, 0xa5, block.size);
  memory.releaseScratch();

  if (ngtcp2_version(0)->version_num >> 8 == 0x000c) {
    EXPECT_TRUE(filledWith({scratch, 65536}, 0));
  }
  for (const auto& block : kept) EXPECT_TRUE(filledWith(block, 0xa5)) << block.size;
  // Still usable, and it grows with its contents kept.
  std::memset(scratch, 0x11, 4096);
  scratch = static_cast<std::uint8_t*>(mem->realloc(scratch, 131072, mem->user_data));
  ASSERT_NE(scratch, nullptr);
  EXPECT_TRUE(filledWith({scratch, 4096}, 0x11));
  for (void* block : {static_cast<void*>(scratch), static_cast<void*>(queue), static_cast<void*>(acknowledgement),
                      static_cast<void*>(pool), static_cast<void*>(zeroed), static_cast<void*>(small)})
    mem->free(block, mem->user_data);
  mem->free(nullptr, mem->user_data);
}

}  // namespace
}  // namespace qv::transport::quic::detail
