// The agent's QUIC v1 server: one UDP socket, every accepted connection handed out once it is ready.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>

#include "Concurrency/Async.h"
#include "Concurrency/AsyncStream.h"
#include "core/Bytes.h"
#include "TransportKit/LinkConnection.h"
#include "TransportKit/quic/QuicConfig.h"

namespace qv::transport::quic {

struct ListenerFailure {
  enum class Kind { identityRejected, bindFailed };
  Kind kind = Kind::bindFailed;
  int systemError = 0;
  friend bool operator==(const ListenerFailure&, const ListenerFailure&) = default;
};

// Counters a test or the diagnostics can read; all from the QUIC thread, read under a lock.
struct ListenerStatistics {
  std::uint64_t decisions = 0;
  std::uint64_t admitted = 0;
  std::uint64_t statelessResets = 0;
  std::uint64_t droppedDatagrams = 0;
  std::uint64_t handshakesRefused = 0;
  std::uint64_t retries = 0;
  std::uint64_t bufferedInboundBytes = 0;  // across live connections, not yet taken by readers
};

class QuicListener {
 public:
  virtual ~QuicListener() = default;

  // Binds and starts receiving; connections come out of connections() once their handshake is complete.
  static std::expected<std::shared_ptr<QuicListener>, ListenerFailure> make(const concurrency::Executor& executor,
                                                                             ListenerConfig config);

  virtual std::uint16_t port() const = 0;
  // Connections accepted from now on; a second call replaces the first stream.
  virtual concurrency::AsyncStream<std::shared_ptr<LinkConnection>> connections() = 0;
  // Closes every connection and the socket; the connection stream ends.
  virtual void stop() = 0;
  // Stops like a process that died: the socket closes and every connection is dropped without a word to
  // its peer. Completes once the port is free.
  virtual concurrency::Async<void> abandon() = 0;
  virtual ListenerStatistics statistics() const = 0;
  // Sends one datagram from the listener's own socket, so that mappings it opens in NATs lead to the
  // listener (hole punching). 0, or the system's error number; EBADF once the listener has stopped.
  virtual concurrency::Async<int> sendDatagram(SocketAddress to, qv::Bytes datagram) = 0;
};

// A connection to an agent. start() begins the handshake; the state becomes ready at handshake
// confirmation, or failed.
std::shared_ptr<LinkConnection> makeClientConnection(const concurrency::Executor& executor, std::string host,
                                                     std::uint16_t port, ClientConfig config);

}  // namespace qv::transport::quic
