// MySQL sessions: packets with their sequence ids, text-protocol statements and their row intake.
#include "DatabaseService/mysql/MySQLSession.h"

#include <fmt/format.h>

#include <algorithm>

#include "DatabaseService/SQLiteReader.h"
#include "DatabaseService/servers/ServerTransport.h"
#include "core/Text.h"

namespace qv::databases {

namespace Case = domain::DatabaseErrorCase;

namespace {

constexpr std::uint8_t comQuery = 0x03;
constexpr std::uint8_t comQuit = 0x01;
constexpr std::uint64_t mostColumns = 4095;

bool isEndOfRows(std::span<const std::uint8_t> payload) {
  return !payload.empty() && payload.size() < 9 && payload[0] == 0xFE;
}

// One row's cells; none when the row does not decode.
std::optional<std::vector<domain::DatabaseValue>> decodedRow(std::span<const std::uint8_t> payload,
                                                             const std::vector<MySQLColumn>& columns,
                                                             const PostgresRowIntake& intake) {
  MySQLPayloadReader reader(payload);
  std::vector<domain::DatabaseValue> row;
  row.reserve(columns.size());
  for (const auto& column : columns) {
    if (reader.remaining() == 0) return std::nullopt;
    if (payload[reader.position()] == 0xFB) {
      reader.bytes(1);
      row.push_back(column.value(std::nullopt, intake.textLimit, intake.blobPrefix));
      continue;
    }
    const auto cell = reader.lengthEncodedBytes();
    if (!cell) return std::nullopt;
    row.push_back(column.value(*cell, intake.textLimit, intake.blobPrefix));
  }
  return row;
}

}  // namespace

MySQLSession::MySQLSession(ServerEndpoint endpoint, std::unique_ptr<ServerTransport> transport,
                           MySQLPacketBuffer buffer, MySQLHandshake handshake)
    : endpoint_(std::move(endpoint)),
      transport_(std::move(transport)),
      buffer_(std::move(buffer)),
      handshake_(std::move(handshake)) {}

MySQLSession::~MySQLSession() {
  close();
}

bool MySQLSession::isMariaDB() const {
  return qv::text::lower(handshake_.serverVersion).find("mariadb") != std::string::npos;
}

std::string MySQLSession::settingsStatement(std::chrono::nanoseconds statementTime, bool mariaDB) {
  const auto milliseconds =
      std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(statementTime).count(), 1);
  const auto seconds = std::max<std::int64_t>((milliseconds + 999) / 1000, 1);
  if (mariaDB) {
    return fmt::format(
        "SET SESSION tx_read_only = 1, SESSION max_statement_time = {}.{:03}, SESSION lock_wait_timeout = {}, "
        "SESSION innodb_lock_wait_timeout = {}",
        milliseconds / 1000, milliseconds % 1000, seconds, seconds);
  }
  return fmt::format(
      "SET SESSION transaction_read_only = ON, SESSION max_execution_time = {}, SESSION lock_wait_timeout = {}, "
      "SESSION innodb_lock_wait_timeout = {}",
      milliseconds, seconds, seconds);
}

MySQLSession::Result<void> MySQLSession::configure(std::chrono::nanoseconds statementTime, Deadline deadline) {
  PostgresRowIntake intake;
  intake.drainBytes = 8'388'608;
  const auto result = run(settingsStatement(statementTime, isMariaDB()), intake, deadline);
  if (!result) return std::unexpected(result.error());
  if (result->error) return std::unexpected(Case::connectionFailed{result->error->message});
  return {};
}

domain::DatabaseError MySQLSession::breakOff(domain::DatabaseError error) {
  broken_ = true;
  transport_->close();
  return error;
}

MySQLSession::Result<void> MySQLSession::writePacket(std::span<const std::uint8_t> payload) {
  const auto framed = MySQLPacketBuffer::frame(payload, sequence_);
  ++sequence_;
  if (auto sent = transport_->send(framed.span()); !sent) return std::unexpected(breakOff(sent.error()));
  return {};
}

MySQLSession::Result<qv::Bytes> MySQLSession::readPacket(Deadline deadline) {
  for (;;) {
    auto next = buffer_.nextPacket();
    if (!next) return std::unexpected(breakOff(Case::rowTooLarge{buffer_.maximumLength()}));
    if (*next) {
      sequence_ = static_cast<std::uint8_t>((*next)->sequence + 1);
      return std::move((*next)->payload);
    }
    auto received = transport_->receive(deadline);
    if (!received) return std::unexpected(breakOff(received.error()));
    buffer_.append(received->span());
  }
}

MySQLSession::Result<MySQLResult> MySQLSession::run(std::string_view statement, const PostgresRowIntake& intake,
                                                    Deadline deadline, std::stop_token stop) {
  if (broken_ || transport_->isClosed()) return std::unexpected(Case::connectionFailed{"the session is closed"});
  auto result = [&] {
    std::stop_callback onStop(stop, [transport = transport_.get()] { transport->close(); });
    return execute(statement, intake, deadline);
  }();
  if (stop.stop_requested()) return std::unexpected(breakOff(Case::failed{"interrupted"}));
  return result;
}

MySQLSession::Result<MySQLResult> MySQLSession::execute(std::string_view statement,
                                                        const PostgresRowIntake& intake, Deadline deadline) {
  MySQLResult result;
  sequence_ = 0;
  qv::Bytes query{comQuery};
  query.data.insert(query.data.end(), statement.begin(), statement.end());
  if (auto written = writePacket(query.span()); !written) return std::unexpected(written.error());
  auto first = readPacket(deadline);
  if (!first) return std::unexpected(first.error());
  const auto payload = first->span();
  if (payload.empty()) return std::unexpected(Case::connectionFailed{"empty packet"});
  switch (payload[0]) {
    case 0xFF:
      result.error = MySQLServerError::parse(payload);
      return result;
    case 0xFB:
      return std::unexpected(breakOff(Case::rejected{domain::DatabaseRejection::otherFile}));
    case 0x00:
      result.ok = MySQLOK::parse(payload);
      return result;
    default:
      break;
  }
  const auto count = MySQLPayloadReader(payload).lengthEncodedInteger();
  if (!count || *count < 1 || *count > mostColumns)
    return std::unexpected(breakOff(Case::connectionFailed{"malformed result"}));
  for (std::uint64_t index = 0; index < *count; ++index) {
    auto packet = readPacket(deadline);
    if (!packet) return std::unexpected(packet.error());
    auto column = MySQLColumn::parse(packet->span());
    if (!column) return std::unexpected(breakOff(Case::connectionFailed{"malformed column"}));
    result.columns.push_back(std::move(*column));
  }
  auto end = readPacket(deadline);
  if (!end) return std::unexpected(end.error());
  if (end->data.empty() || end->data.size() > 8 || end->data[0] != 0xFE)
    return std::unexpected(breakOff(Case::connectionFailed{"malformed result"}));
  if (auto read = readRows(result, intake, deadline); !read) return std::unexpected(read.error());
  return result;
}

MySQLSession::Result<void> MySQLSession::readRows(MySQLResult& result, const PostgresRowIntake& intake,
                                                  Deadline deadline) {
  std::int64_t keptBytes = 0;
  std::int64_t drainedBytes = 0;
  for (;;) {
    auto packet = readPacket(deadline);
    if (!packet) return std::unexpected(packet.error());
    const auto payload = packet->span();
    if (isEndOfRows(payload)) return {};
    if (!payload.empty() && payload[0] == 0xFF) {
      result.error = MySQLServerError::parse(payload);
      return {};
    }
    if (result.skipped < intake.skip) {
      ++result.skipped;
      continue;
    }
    if (static_cast<std::int64_t>(result.rows.size()) >= intake.keep || result.stoppedByBytes) {
      ++result.droppedRows;
      drainedBytes += static_cast<std::int64_t>(payload.size());
      if (drainedBytes > intake.drainBytes) {
        breakOff(Case::failed{});
        return {};
      }
      continue;
    }
    auto row = decodedRow(payload, result.columns, intake);
    if (!row) return std::unexpected(breakOff(Case::connectionFailed{"malformed row"}));
    const auto size = estimatedRowBytes(*row);
    if (!result.rows.empty() && size > intake.byteBudget - keptBytes) {
      result.stoppedByBytes = true;
      ++result.droppedRows;
      continue;
    }
    result.rows.push_back(std::move(*row));
    keptBytes += size;
  }
}

void MySQLSession::close() {
  if (!transport_ || transport_->isClosed()) return;
  if (!broken_) {
    sequence_ = 0;
    const qv::Bytes quit{comQuit};
    (void)transport_->send(MySQLPacketBuffer::frame(quit.span(), 0).span());
  }
  broken_ = true;
  transport_->close();
}

}  // namespace qv::databases
