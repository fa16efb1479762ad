// One signed-in connection to a PostgreSQL server: sign-in, simple-query exchanges whose rows are
// taken in under per-segment intakes, deadlines enforced with a cancel request and then a close, and a
// goodbye. Blocking: a session runs from blocking work, one exchange at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "DatabaseService/postgres/PostgresMessages.h"
#include "DatabaseService/servers/ServerEndpoint.h"
#include "core/Bytes.h"
#include "domain/ResourceDatabase.h"

namespace qv::databases {

class ServerTransport;

// How the data rows of one result segment are taken in. Byte budget and drain bytes count over the
// whole call.
struct PostgresRowIntake {
  static constexpr std::int64_t unbounded = std::numeric_limits<std::int64_t>::max();
  std::int64_t skip = 0;
  std::int64_t keep = unbounded;
  std::int64_t byteBudget = unbounded;
  std::int64_t textLimit = unbounded;
  std::int64_t blobPrefix = unbounded;
  // Raw bytes of unwanted rows read past before the connection is given up instead.
  std::int64_t drainBytes = 8'388'608;
};

// Everything the server sends for one Query message, up to and including its ReadyForQuery.
struct PostgresSegment {
  std::vector<PostgresColumn> columns;
  std::vector<std::vector<domain::DatabaseValue>> rows;
  std::optional<std::string> commandTag;
  std::optional<PostgresServerError> error;
  bool complete = false;
  std::int64_t skipped = 0;
  std::int64_t droppedRows = 0;
  bool stoppedByBytes = false;
};

// Decodes one text-format value by its column's type; none is NULL.
domain::DatabaseValue decodePostgresValue(std::optional<std::span<const std::uint8_t>> raw, std::uint32_t typeOID,
                                          const PostgresRowIntake& intake);
domain::DatabaseValue decodePostgresValue(const std::optional<qv::Bytes>& raw, std::uint32_t typeOID,
                                          const PostgresRowIntake& intake);

// The cells of a DataRow body as views into it; false when the body does not hold them.
bool postgresRowCells(std::span<const std::uint8_t> body, std::vector<std::optional<std::span<const std::uint8_t>>>& cells);

class PostgresSession {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  using Parameters = std::vector<std::pair<std::string, std::string>>;

  PostgresSession(ServerEndpoint endpoint, std::unique_ptr<ServerTransport> transport);
  ~PostgresSession();
  PostgresSession(const PostgresSession&) = delete;
  PostgresSession& operator=(const PostgresSession&) = delete;

  // The start-up settings every session runs under: read-only transactions by default, and statement,
  // lock and idle-in-transaction limits from the statement time.
  static Parameters startupParameters(std::chrono::nanoseconds statementTime);

  // Signs in. A password goes out in the clear only over TLS or to a loopback host; SCRAM-SHA-256 must
  // end with the server's proof that it knows the password.
  std::expected<void, domain::DatabaseError> start(const std::string& user, const std::string& database,
                                                   const qv::SecretBytes* password,
                                                   const Parameters& parameters, Deadline deadline);

  // Sends the Query messages and fills `segments` until `count` ReadyForQuery messages arrived. Server
  // errors land in their segment. When the deadline passes the server is asked to cancel, and 2 s later
  // the connection is closed (timedOut); a stop closes it at once (failed "interrupted"). Reading past
  // more than the drain bytes ends the call early, without failure, with incomplete segments and a
  // broken session.
  std::expected<void, domain::DatabaseError> simpleQuery(std::span<const std::uint8_t> messages, int count,
                                                         std::vector<PostgresSegment>& segments,
                                                         const std::map<int, PostgresRowIntake>& intakes,
                                                         Deadline deadline, std::stop_token stop = {});

  // Says goodbye unless broken, then closes. Safe to call more than once.
  void close();

  // Also once its transport was closed (a stop, a time-out), whatever the exchange reported.
  bool isBroken() const;
  PostgresTransactionStatus transactionStatus() const { return transactionStatus_; }
  const std::map<std::string, std::string>& parameters() const { return parameters_; }
  bool isSuperuser() const;
  const ServerEndpoint& endpoint() const { return endpoint_; }

  // Asks the server, over a connection of its own, to stop what the session runs. Never fails.
  static void sendCancelRequest(std::int32_t processID, const ServerEndpoint& endpoint,
                                const qv::Bytes& secretKey);

 private:
  struct Watch;
  // The next message in the receive buffer, its body valid until the next read from the buffer.
  std::expected<PostgresFrame, domain::DatabaseError> nextFrame(Watch& watch);
  std::expected<PostgresBackendMessage, domain::DatabaseError> nextMessage(Watch& watch);
  // A data row taken in place: skipped, dropped or decoded and kept. False when the session is given up.
  std::expected<bool, domain::DatabaseError> takeRow(std::span<const std::uint8_t> body, PostgresSegment& segment,
                                                     const PostgresRowIntake& intake, std::int64_t& keptBytes,
                                                     std::int64_t& drainedBytes);
  struct SignIn;
  std::expected<void, domain::DatabaseError> answer(const PostgresAuthentication& request, SignIn& state);
  std::expected<void, domain::DatabaseError> send(std::span<const std::uint8_t> bytes);
  domain::DatabaseError breakWith(domain::DatabaseError error);

  ServerEndpoint endpoint_;
  std::unique_ptr<ServerTransport> transport_;
  PostgresMessageBuffer buffer_;
  // The cells of the row being taken in, reused from row to row.
  std::vector<std::optional<std::span<const std::uint8_t>>> cells_;
  std::map<std::string, std::string> parameters_;
  std::int32_t processID_ = 0;
  qv::Bytes secretKey_;
  bool broken_ = false;
  PostgresTransactionStatus transactionStatus_ = PostgresTransactionStatus::idle;
};

}  // namespace qv::databases
