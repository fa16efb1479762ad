// MySQL sessions: packets with their sequence ids, text-protocol statements and their row intake.
#include "DatabaseService/mysql/MySQLSession.h"

#include <fmt/format.h>

#include <algorithm>

#include "DatabaseService/DatabaseSQL.h"
#include "DatabaseService/SQLiteReader.h"
#include "DatabaseService/mysql/MySQLSignIn.h"
#include "DatabaseService/servers/ServerTransport.h"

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
  const auto result = run(settingsStatement(statementTime, handshake_.isMariaDB()), intake, deadline);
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

MySQLSession::Result<std::span<const std::uint8_t>> MySQLSession::readView(Deadline deadline) {
  for (;;) {
    auto next = buffer_.nextView();
    if (!next) return std::unexpected(breakOff(Case::rowTooLarge{buffer_.maximumLength()}));
    if (*next) {
      sequence_ = static_cast<std::uint8_t>((*next)->sequence + 1);
      return (*next)->payload;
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
    // Rows are decoded where they arrived, without a copy of each packet.
    const auto packet = readView(deadline);
    if (!packet) return std::unexpected(packet.error());
    const auto payload = *packet;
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

bool MySQLSession::isBroken() const {
  return broken_ || transport_->isClosed();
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

namespace qv::databases {

namespace {

std::string_view textOf(const qv::SecretBytes* password) {
  if (password == nullptr) return {};
  const auto bytes = password->reveal();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

domain::DatabaseError authenticationFailed(std::string message) {
  return domain::DatabaseErrorCase::authenticationFailed{std::move(message)};
}

constexpr std::string_view unusableKey = "the server's RSA key could not be used";

}  // namespace

MySQLSession::Result<void> MySQLSession::signIn(std::string_view user, const qv::SecretBytes* password,
                                                std::string_view database, std::uint8_t sequence,
                                                Deadline deadline) {
  sequence_ = sequence;
  const auto secret = textOf(password);
  const bool tls = endpoint_.encryption != domain::DatabaseEncryption::none;
  std::string plugin = handshake_.authPlugin;
  qv::Bytes nonce = handshake_.nonce;
  auto response = MySQLSignIn::authResponse(plugin, secret, nonce.span());
  if (!response) return std::unexpected(response.error());
  const auto hello = MySQLSignIn::handshakeResponse(handshake_, tls, user, response->span(), database, plugin);
  if (auto written = writePacket(hello.span()); !written) return written;
  for (;;) {
    auto packet = readPacket(deadline);
    if (!packet) return std::unexpected(packet.error());
    const auto payload = packet->span();
    if (payload.empty()) return std::unexpected(domain::DatabaseErrorCase::connectionFailed{"empty packet"});
    switch (payload[0]) {
      case 0x00:
        return {};
      case 0x01: {
        if (payload.size() == 1) return std::unexpected(authenticationFailed("malformed auth data"));
        if (payload[1] == 3) continue;
        if (payload[1] != 4)
          return std::unexpected(authenticationFailed("unexpected auth step " + std::to_string(payload[1])));
        if (tls) {
          qv::Bytes clear(std::span(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()));
          clear.data.push_back(0);
          if (auto written = writePacket(clear.span()); !written) return written;
          continue;
        }
        if (!domain::DatabaseHost::isLoopbackHost(endpoint_.host))
          return std::unexpected(authenticationFailed("the server needs the full password; connect with TLS to send it"));
        if (auto written = writePacket(qv::Bytes{0x02}.span()); !written) return written;
        auto key = readPacket(deadline);
        if (!key) return std::unexpected(key.error());
        if (key->data.empty() || key->data[0] != 0x01) return std::unexpected(authenticationFailed(std::string(unusableKey)));
        const auto pem = DatabaseSQL::repairedText(key->span().subspan(1));
        const auto encrypted = MySQLSignIn::encryptedPassword(secret, nonce.span(), pem);
        if (!encrypted) return std::unexpected(authenticationFailed(std::string(unusableKey)));
        if (auto written = writePacket(encrypted->span()); !written) return written;
        continue;
      }
      case 0xFE: {
        MySQLPayloadReader reader(payload, 1);
        auto name = reader.nulTerminatedString();
        if (!name) return std::unexpected(authenticationFailed("malformed switch"));
        auto rest = payload.subspan(reader.position());
        if (!rest.empty() && rest.back() == 0) rest = rest.first(rest.size() - 1);
        plugin = std::move(*name);
        nonce = qv::Bytes(rest);
        auto switched = MySQLSignIn::authResponse(plugin, secret, nonce.span());
        if (!switched) return std::unexpected(switched.error());
        if (auto written = writePacket(switched->span()); !written) return written;
        continue;
      }
      case 0xFF: {
        const auto error = MySQLServerError::parse(payload);
        if (!error) return std::unexpected(authenticationFailed("access denied"));
        if (error->code == 1049) return std::unexpected(domain::DatabaseErrorCase::connectionFailed{error->message});
        return std::unexpected(authenticationFailed(error->message));
      }
      default:
        return std::unexpected(authenticationFailed("unexpected sign-in answer"));
    }
  }
}

MySQLSession::Result<std::unique_ptr<MySQLSession>> MySQLSession::open(
    const ServerEndpoint& endpoint, const std::string& user, const qv::SecretBytes* password,
    const std::string& database, std::chrono::nanoseconds statementTime, Deadline deadline) {
  auto transport = ServerTransport::connect(endpoint, TLSPrelude::mysql, deadline);
  if (!transport) return std::unexpected(transport.error());
  MySQLPacketBuffer buffer;
  qv::Bytes greeting;
  std::uint8_t sequence = 2;
  if (const auto& seen = (*transport)->greeting()) {
    greeting = *seen;
  } else {
    auto packet = buffer.readPacket(**transport, deadline);
    if (!packet) {
      if (std::holds_alternative<domain::DatabaseErrorCase::timedOut>(packet.error()))
        return std::unexpected(domain::DatabaseErrorCase::connectionFailed{"the server did not answer in time"});
      return std::unexpected(packet.error());
    }
    greeting = std::move(packet->payload);
    sequence = static_cast<std::uint8_t>(packet->sequence + 1);
  }
  auto handshake = MySQLHandshake::fromGreeting(greeting.span());
  if (!handshake) return std::unexpected(handshake.error());
  auto session = std::make_unique<MySQLSession>(endpoint, std::move(*transport), std::move(buffer),
                                                std::move(*handshake));
  auto signedIn = session->signIn(user, password, database, sequence, deadline);
  if (signedIn) signedIn = session->configure(statementTime, deadline);
  if (!signedIn) {
    session->close();
    return std::unexpected(signedIn.error());
  }
  return session;
}

}  // namespace qv::databases
