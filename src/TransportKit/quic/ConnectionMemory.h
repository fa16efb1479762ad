// The memory one QUIC connection's library state lives in, with its packet decryption buffer handed back
// to the kernel while the connection is quiet.
#pragma once

#include <ngtcp2/ngtcp2.h>

#include <cstddef>

namespace qv::transport::quic::detail {

// The library keeps one decryption buffer per connection, grown to the largest packet it has decrypted and
// never shrunk; its bytes only live while one packet is read. A peer on this machine pads its first
// Initial to a 64 KiB datagram, so without this every idle connection would hold 64 KiB it never reads
// again. That buffer is the one block the library grows with realloc from 2 KiB or more (its other
// growing blocks start far smaller): it gets pages of its own, which `releaseScratch` returns.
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
  std::size_t scratchSize() const { return scratchSize_; }

 private:
  static void* allocate(std::size_t size, void* self);
  static void release(void* pointer, void* self);
  static void* allocateZeroed(std::size_t count, std::size_t size, void* self);
  static void* reallocate(void* pointer, std::size_t size, void* self);

  ngtcp2_mem mem_;
  void* scratch_ = nullptr;
  std::size_t scratchSize_ = 0;
};

}  // namespace qv::transport::quic::detail
