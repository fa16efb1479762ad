// The memory one QUIC connection's library state lives in: large blocks on pages of their own, and the
// packet decryption buffer's pages handed back to the kernel while the connection is quiet.
#pragma once

#include <ngtcp2/ngtcp2.h>

#include <cstddef>
#include <vector>

namespace qv::transport::quic::detail {

// The library allocates a connection's state up front in blocks of 4 to 12 KiB (pools of streams, frames
// and tree nodes) of which an idle connection writes a page or so: on pages of their own the rest costs
// nothing, where heap blocks reused from other work would be resident whole. The one block it zeroes, the
// connection itself, it then writes all through: that one stays on the heap.
//
// It also keeps one decryption buffer per connection, grown to the largest packet it has decrypted and
// never shrunk, whose bytes only live while one packet is read. A peer on this machine pads its first
// Initial to a 64 KiB datagram, so without this every idle connection would hold 64 KiB it never reads
// again. That buffer is the one block the library grows with realloc starting at 2 KiB or more (its other
// growing blocks start far smaller); `releaseScratch` returns its pages.
class ConnectionMemory {
 public:
  ConnectionMemory();
  ~ConnectionMemory();
  ConnectionMemory(const ConnectionMemory&) = delete;
  ConnectionMemory& operator=(const ConnectionMemory&) = delete;

  // What ngtcp2_conn_*_new takes; valid while this object lives, so it must outlive the connection.
  const ngtcp2_mem* get() const { return &mem_; }
  // Returns the decryption buffer's pages; call only between reads (never inside a library call).
  void releaseScratch();

 private:
  struct Mapping {
    void* address = nullptr;
    std::size_t size = 0;
  };

  static void* allocate(std::size_t size, void* self);
  static void release(void* pointer, void* self);
  static void* allocateZeroed(std::size_t count, std::size_t size, void* self);
  static void* reallocate(void* pointer, std::size_t size, void* self);

  void* map(std::size_t size);
  std::vector<Mapping>::iterator mappingOf(void* pointer);

  ngtcp2_mem mem_;
  // A connection has about ten of them, so a search costs less than any index would.
  std::vector<Mapping> mappings_;
  void* scratch_ = nullptr;
};

}  // namespace qv::transport::quic::detail
