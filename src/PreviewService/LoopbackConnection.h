// Plain TCP connections to a port on this computer's loopback address, as byte streams with receive,
// send, half-close and close.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "Concurrency/Async.h"
#include "core/Bytes.h"
#include "domain/PreviewListener.h"

namespace qv::preview {

struct LoopbackConnectFailure {
  domain::LoopbackPort port;
  friend bool operator==(const LoopbackConnectFailure&, const LoopbackConnectFailure&) = default;
};

// `cancelled` after a local close(); `reset` for every other failure.
enum class LoopbackStreamFailure { reset, cancelled };

// One open connection: one reader and one writer at a time.
class LoopbackStream {
 public:
  template <class T>
  using Result = concurrency::Async<std::expected<T, LoopbackStreamFailure>>;

  virtual ~LoopbackStream() = default;
  // From 1 to max(maximum, 1) bytes as soon as any are there; none once the peer has ended its side.
  virtual Result<std::optional<qv::Bytes>> receive(std::int64_t maximum) = 0;
  // Returns once the bytes have been handed to the kernel.
  virtual Result<void> send(qv::Bytes bytes) = 0;
  // Ends the local side (the peer reads the end of the stream); receiving goes on.
  virtual concurrency::Async<void> finishWriting() = 0;
  // At once, from any thread: what is pending fails with `cancelled`.
  virtual void close() = 0;
};

class LoopbackConnecting {
 public:
  virtual ~LoopbackConnecting() = default;
  // 127.0.0.1 first, then ::1; no-delay on. A refused port fails at once.
  virtual concurrency::Async<std::expected<std::shared_ptr<LoopbackStream>, LoopbackConnectFailure>> connect(
      domain::LoopbackPort port) = 0;
};

std::shared_ptr<LoopbackConnecting> makeLoopbackConnector(const concurrency::Executor& executor);

}  // namespace qv::preview
