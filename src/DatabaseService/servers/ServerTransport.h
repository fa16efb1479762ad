// The byte connection of one database session: TCP (no delay, keep-alive after 30 s), and TLS over it
// when the endpoint asks for encryption, after the engine's in-the-clear request to switch. Blocking:
// a session runs it from blocking work; close() may come from any thread and wakes a waiting call.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "DatabaseService/servers/ServerEndpoint.h"
#include "core/Bytes.h"
#include "domain/ResourceDatabase.h"

namespace qv::databases {

// What is said in the clear before the TLS handshake.
enum class TLSPrelude {
  // The 8-byte SSLRequest, answered with one byte: 'S' starts TLS, anything else refuses it.
  postgres,
  // The server greets first; when it offers TLS the client answers with its SSL request (packet 1).
  mysql,
};

class ServerTransport {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  ~ServerTransport();
  ServerTransport(const ServerTransport&) = delete;
  ServerTransport& operator=(const ServerTransport&) = delete;

  // Connects, and with encryption runs the prelude and the handshake, all before the deadline.
  // `verified` trusts the system's roots and the endpoint's, and checks the host name; `required`
  // takes any certificate.
  static std::expected<std::unique_ptr<ServerTransport>, domain::DatabaseError> connect(
      const ServerEndpoint& endpoint, TLSPrelude prelude, Deadline deadline);

  std::expected<void, domain::DatabaseError> send(std::span<const std::uint8_t> bytes);
  // The next 1 to 262,144 bytes. timedOut with a zero limit when the deadline passes first (the caller
  // knows its limit); "the server closed the connection" at the end of the stream.
  std::expected<qv::Bytes, domain::DatabaseError> receive(Deadline deadline);

  // The first call shuts the connection down; later calls do nothing.
  void close();
  bool isClosed() const { return closed_.load(); }
  // The MySQL greeting read in the clear before TLS started; none on any other connection.
  const std::optional<qv::Bytes>& greeting() const { return greeting_; }

 private:
  struct Connection;
  explicit ServerTransport(std::unique_ptr<Connection> connection);

  std::unique_ptr<Connection> connection_;
  std::atomic<bool> closed_{false};
  std::optional<qv::Bytes> greeting_;
};

}  // namespace qv::databases
