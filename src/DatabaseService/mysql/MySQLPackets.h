// The MySQL client/server protocol 4.1 at its lowest layer, as the agent speaks it: packets cut out of
// received bytes and framed for sending, payload fields, the greeting, ERR, OK and column definitions,
// and text-protocol cells as database values. Everything but readPacket is free of I/O.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/Bytes.h"
#include "domain/ResourceDatabase.h"

namespace qv::databases {

class ServerTransport;

struct MySQLPacketTooLarge {
  std::int64_t length = 0;
  friend bool operator==(const MySQLPacketTooLarge&, const MySQLPacketTooLarge&) = default;
};

struct MySQLPacket {
  std::uint8_t sequence = 0;
  qv::Bytes payload;
  friend bool operator==(const MySQLPacket&, const MySQLPacket&) = default;
};

// A packet as it lies in the receive buffer.
struct MySQLPacketView {
  std::uint8_t sequence = 0;
  std::span<const std::uint8_t> payload;
};

// The receive buffer of one connection. A payload split over several packets (16 MiB - 1 or more) is
// never reassembled: it is too large.
class MySQLPacketBuffer {
 public:
  explicit MySQLPacketBuffer(std::int64_t maximumLength = 16'777'216) : maximumLength_(maximumLength) {}

  void append(std::span<const std::uint8_t> bytes);
  // The next complete packet, or none while it has not all arrived.
  std::expected<std::optional<MySQLPacket>, MySQLPacketTooLarge> nextPacket();
  // The same, its payload left in place: valid until the next call on the buffer.
  std::expected<std::optional<MySQLPacketView>, MySQLPacketTooLarge> nextView();
  // Waits for the next packet: rowTooLarge for a packet above the maximum, timedOut with a zero limit
  // at the deadline, the transport's failures unchanged.
  std::expected<MySQLPacket, domain::DatabaseError> readPacket(ServerTransport& transport,
                                                               std::chrono::steady_clock::time_point deadline);

  // The header (the length's low 24 bits, the sequence id) and the payload.
  static qv::Bytes frame(std::span<const std::uint8_t> payload, std::uint8_t sequence);

  std::int64_t maximumLength() const { return maximumLength_; }
  std::size_t start() const { return start_; }
  std::size_t storedBytes() const { return storage_.size(); }

 private:
  // Drops the consumed prefix when the buffer drained, or past 64 KiB when it is at least half.
  void compact();

  std::vector<std::uint8_t> storage_;
  std::size_t start_ = 0;
  std::int64_t maximumLength_;
  // A view handed out keeps its bytes in place until the next call.
  bool compactionDue_ = false;
};

// A cursor over one payload. A failed read leaves the position, except that a length-encoded read may
// have consumed its leading bytes.
class MySQLPayloadReader {
 public:
  explicit MySQLPayloadReader(std::span<const std::uint8_t> payload, std::size_t position = 0)
      : payload_(payload), position_(position) {}

  std::optional<std::string> nulTerminatedString();
  std::optional<std::uint16_t> uint16();
  std::optional<std::uint32_t> uint32();
  std::optional<std::span<const std::uint8_t>> bytes(std::size_t count);
  std::optional<std::uint64_t> lengthEncodedInteger();
  std::optional<std::span<const std::uint8_t>> lengthEncodedBytes();

  std::size_t position() const { return position_; }
  std::size_t remaining() const { return payload_.size() - position_; }

 private:
  std::span<const std::uint8_t> payload_;
  std::size_t position_;
};

namespace MySQLPayload {
void appendUInt32(std::uint32_t value, qv::Bytes& out);
void appendLengthEncodedInteger(std::uint64_t value, qv::Bytes& out);
// Byte-wise exclusive or, as long as the shorter input.
qv::Bytes xorBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
}  // namespace MySQLPayload

namespace MySQLHandshakeFailureCase {
struct unsupportedProtocol {
  std::uint8_t version = 0;
  friend bool operator==(const unsupportedProtocol&, const unsupportedProtocol&) = default;
};
struct refused {
  std::string message;
  friend bool operator==(const refused&, const refused&) = default;
};
struct malformed {
  friend bool operator==(const malformed&, const malformed&) = default;
};
}  // namespace MySQLHandshakeFailureCase

using MySQLHandshakeFailure =
    std::variant<MySQLHandshakeFailureCase::unsupportedProtocol, MySQLHandshakeFailureCase::refused,
                 MySQLHandshakeFailureCase::malformed>;

// The server's greeting (protocol 10).
struct MySQLHandshake {
  static constexpr std::uint32_t secureConnection = 0x8000;
  static constexpr std::uint32_t pluginAuth = 0x80000;

  std::string serverVersion;
  std::uint32_t connectionID = 0;
  // Both parts of the authentication data, at most 20 bytes.
  qv::Bytes nonce;
  std::uint32_t capabilities = 0;
  std::string authPlugin;

  // Whether the version names MariaDB, whose settings and character sets differ from MySQL 8's.
  bool isMariaDB() const;

  static std::expected<MySQLHandshake, MySQLHandshakeFailure> parse(std::span<const std::uint8_t> payload);
  // connectionFailed: the refusal's message, or that the greeting is not protocol 10.
  static std::expected<MySQLHandshake, domain::DatabaseError> fromGreeting(std::span<const std::uint8_t> payload);
  friend bool operator==(const MySQLHandshake&, const MySQLHandshake&) = default;
};

struct MySQLServerError {
  std::uint16_t code = 0;
  // Five characters, or empty.
  std::string sqlState;
  std::string message;

  static std::optional<MySQLServerError> parse(std::span<const std::uint8_t> payload);
  friend bool operator==(const MySQLServerError&, const MySQLServerError&) = default;
};

struct MySQLOK {
  std::uint64_t affectedRows = 0;
  std::uint64_t lastInsertID = 0;

  // None unless the payload starts with 0x00 and both counts read.
  static std::optional<MySQLOK> parse(std::span<const std::uint8_t> payload);
  friend bool operator==(const MySQLOK&, const MySQLOK&) = default;
};

struct MySQLColumn {
  static constexpr std::uint16_t binaryCharset = 63;

  std::string name;
  std::uint8_t type = 0;
  std::uint16_t charset = 0;
  std::uint16_t flags = 0;

  static std::optional<MySQLColumn> parse(std::span<const std::uint8_t> payload);
  // One text-protocol cell; none is SQL NULL. Texts are cut at a character boundary.
  domain::DatabaseValue value(const std::optional<std::span<const std::uint8_t>>& cell, std::int64_t textLimit,
                              std::int64_t blobPrefix) const;
  // The type name shown for a result column; none for types not named.
  std::optional<std::string> declaredType() const;
  friend bool operator==(const MySQLColumn&, const MySQLColumn&) = default;
};

// The whole response to one statement.
struct MySQLResult {
  std::vector<MySQLColumn> columns;
  std::vector<std::vector<domain::DatabaseValue>> rows;
  std::optional<MySQLOK> ok;
  std::optional<MySQLServerError> error;
  std::int64_t skipped = 0;
  std::int64_t droppedRows = 0;
  bool stoppedByBytes = false;
};

}  // namespace qv::databases
