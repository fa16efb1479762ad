// One open connection to a MySQL or MariaDB server after its greeting: statements in the text protocol,
// one at a time, each response collected into a result under a row intake. A session that loses step
// with the server is broken off (marked and its transport closed) and refuses every later statement.
// Blocking: a session runs from blocking work.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "DatabaseService/mysql/MySQLPackets.h"
#include "DatabaseService/postgres/PostgresSession.h"
#include "DatabaseService/servers/ServerEndpoint.h"
#include "domain/ResourceDatabase.h"

namespace qv::databases {

class ServerTransport;

class MySQLSession {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  template <typename T>
  using Result = std::expected<T, domain::DatabaseError>;

  MySQLSession(ServerEndpoint endpoint, std::unique_ptr<ServerTransport> transport, MySQLPacketBuffer buffer,
               MySQLHandshake handshake);
  ~MySQLSession();
  MySQLSession(const MySQLSession&) = delete;
  MySQLSession& operator=(const MySQLSession&) = delete;

  // Connects (with TLS after the greeting when the endpoint asks for it), signs in and configures the
  // session; a session that fails any step is closed.
  static Result<std::unique_ptr<MySQLSession>> open(const ServerEndpoint& endpoint, const std::string& user,
                                                    const qv::SecretBytes* password, const std::string& database,
                                                    std::chrono::nanoseconds statementTime, Deadline deadline);
  // The handshake response and the authentication exchange. No password signs in with an empty one; a
  // full password goes only over TLS, or encrypted with the server's key to a loopback host.
  Result<void> signIn(std::string_view user, const qv::SecretBytes* password, std::string_view database,
                      std::uint8_t sequence, Deadline deadline);

  // The statement that makes transactions read-only by default and bounds statements and lock waits;
  // MariaDB names these settings its own way.
  static std::string settingsStatement(std::chrono::nanoseconds statementTime, bool mariaDB);
  // Runs the settings statement; a server error is connectionFailed with its message.
  Result<void> configure(std::chrono::nanoseconds statementTime, Deadline deadline);
  // One statement. A stop closes the connection at once and the call fails with "interrupted".
  Result<MySQLResult> run(std::string_view statement, const PostgresRowIntake& intake, Deadline deadline,
                          std::stop_token stop = {});
  // Says goodbye (COM_QUIT) unless broken, then closes. Safe to call more than once.
  void close();

  Result<void> writePacket(std::span<const std::uint8_t> payload);
  Result<qv::Bytes> readPacket(Deadline deadline);

  // Also once its transport was closed (a stop, a time-out), whatever the exchange reported.
  bool isBroken() const;
  const MySQLHandshake& handshake() const { return handshake_; }
  const ServerEndpoint& endpoint() const { return endpoint_; }
  void setSequence(std::uint8_t sequence) { sequence_ = sequence; }

 private:
  Result<MySQLResult> execute(std::string_view statement, const PostgresRowIntake& intake, Deadline deadline);
  Result<void> readRows(MySQLResult& result, const PostgresRowIntake& intake, Deadline deadline);
  // The next payload in place, valid until the next read.
  Result<std::span<const std::uint8_t>> readView(Deadline deadline);
  domain::DatabaseError breakOff(domain::DatabaseError error);

  ServerEndpoint endpoint_;
  std::unique_ptr<ServerTransport> transport_;
  MySQLPacketBuffer buffer_;
  MySQLHandshake handshake_;
  bool broken_ = false;
  std::uint8_t sequence_ = 0;
};

}  // namespace qv::databases
