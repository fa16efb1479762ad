// MySQL packets, payload fields and the server's fixed messages.
#include "DatabaseService/mysql/MySQLPackets.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "DatabaseService/DatabaseSQL.h"
#include "DatabaseService/servers/ServerTransport.h"

namespace qv::databases {

namespace Case = domain::DatabaseErrorCase;
namespace Value = domain::DatabaseValueCase;
namespace Failure = MySQLHandshakeFailureCase;

namespace {

constexpr std::size_t compactionThreshold = 65'536;
constexpr std::uint32_t splitPacketLength = 0xFFFFFF;
constexpr std::string_view nativePassword = "mysql_native_password";

std::string_view textOf(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::uint64_t littleEndian(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::size_t index = bytes.size(); index-- > 0;) value = (value << 8) | bytes[index];
  return value;
}

void appendLittleEndian(std::uint64_t value, std::size_t count, qv::Bytes& out) {
  for (std::size_t index = 0; index < count; ++index) out.data.push_back(static_cast<std::uint8_t>(value >> (8 * index)));
}

std::optional<std::int64_t> signedDecimal(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> finiteReal(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

}  // namespace

void MySQLPacketBuffer::append(std::span<const std::uint8_t> bytes) {
  compact();
  storage_.insert(storage_.end(), bytes.begin(), bytes.end());
}

void MySQLPacketBuffer::compact() {
  if (!std::exchange(compactionDue_, false)) return;
  if (start_ == storage_.size()) {
    storage_.clear();
    start_ = 0;
  } else if (start_ > compactionThreshold && storage_.size() < 2 * start_) {
    storage_.erase(storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
}

std::expected<std::optional<MySQLPacketView>, MySQLPacketTooLarge> MySQLPacketBuffer::nextView() {
  compact();
  const std::size_t available = storage_.size() - start_;
  if (available < 4) return std::optional<MySQLPacketView>{};
  const auto length = static_cast<std::uint32_t>(littleEndian(std::span(storage_).subspan(start_, 3)));
  if (length == splitPacketLength || static_cast<std::int64_t>(length) > maximumLength_)
    return std::unexpected(MySQLPacketTooLarge{length});
  if (available < 4 + static_cast<std::size_t>(length)) return std::optional<MySQLPacketView>{};
  const MySQLPacketView view{storage_[start_ + 3], std::span(storage_).subspan(start_ + 4, length)};
  start_ += 4 + length;
  compactionDue_ = true;
  return view;
}

std::expected<std::optional<MySQLPacket>, MySQLPacketTooLarge> MySQLPacketBuffer::nextPacket() {
  const auto view = nextView();
  if (!view) return std::unexpected(view.error());
  if (!*view) return std::optional<MySQLPacket>{};
  MySQLPacket packet{(*view)->sequence, qv::Bytes((*view)->payload)};
  compact();
  return std::optional<MySQLPacket>(std::move(packet));
}

std::expected<MySQLPacket, domain::DatabaseError> MySQLPacketBuffer::readPacket(
    ServerTransport& transport, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    auto next = nextPacket();
    if (!next) return std::unexpected(Case::rowTooLarge{maximumLength_});
    if (*next) return std::move(**next);
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(Case::timedOut{});
    auto received = transport.receive(deadline);
    if (!received) return std::unexpected(std::move(received.error()));
    append(received->span());
  }
}

qv::Bytes MySQLPacketBuffer::frame(std::span<const std::uint8_t> payload, std::uint8_t sequence) {
  qv::Bytes out;
  out.data.reserve(payload.size() + 4);
  appendLittleEndian(payload.size() & splitPacketLength, 3, out);
  out.data.push_back(sequence);
  out.data.insert(out.data.end(), payload.begin(), payload.end());
  return out;
}

std::optional<std::string> MySQLPayloadReader::nulTerminatedString() {
  const auto rest = payload_.subspan(position_);
  const auto end = std::find(rest.begin(), rest.end(), std::uint8_t{0});
  if (end == rest.end()) return std::nullopt;
  const auto length = static_cast<std::size_t>(end - rest.begin());
  position_ += length + 1;
  return DatabaseSQL::repairedText(rest.first(length));
}

std::optional<std::uint16_t> MySQLPayloadReader::uint16() {
  const auto read = bytes(2);
  if (!read) return std::nullopt;
  return static_cast<std::uint16_t>(littleEndian(*read));
}

std::optional<std::uint32_t> MySQLPayloadReader::uint32() {
  const auto read = bytes(4);
  if (!read) return std::nullopt;
  return static_cast<std::uint32_t>(littleEndian(*read));
}

std::optional<std::span<const std::uint8_t>> MySQLPayloadReader::bytes(std::size_t count) {
  if (remaining() < count) return std::nullopt;
  const auto read = payload_.subspan(position_, count);
  position_ += count;
  return read;
}

std::optional<std::uint64_t> MySQLPayloadReader::lengthEncodedInteger() {
  if (remaining() == 0) return std::nullopt;
  const auto first = payload_[position_];
  if (first <= 250) {
    ++position_;
    return first;
  }
  std::size_t width = 0;
  if (first == 0xFC) width = 2;
  if (first == 0xFD) width = 3;
  if (first == 0xFE) width = 8;
  if (width == 0 || remaining() < 1 + width) return std::nullopt;
  ++position_;
  return littleEndian(*bytes(width));
}

std::optional<std::span<const std::uint8_t>> MySQLPayloadReader::lengthEncodedBytes() {
  const auto length = lengthEncodedInteger();
  if (!length || *length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  if (*length > remaining()) return std::nullopt;
  return bytes(static_cast<std::size_t>(*length));
}

namespace MySQLPayload {

void appendUInt32(std::uint32_t value, qv::Bytes& out) {
  appendLittleEndian(value, 4, out);
}

void appendLengthEncodedInteger(std::uint64_t value, qv::Bytes& out) {
  if (value <= 250) {
    out.data.push_back(static_cast<std::uint8_t>(value));
  } else if (value <= 0xFFFF) {
    out.data.push_back(0xFC);
    appendLittleEndian(value, 2, out);
  } else if (value <= 0xFFFFFF) {
    out.data.push_back(0xFD);
    appendLittleEndian(value, 3, out);
  } else {
    out.data.push_back(0xFE);
    appendLittleEndian(value, 8, out);
  }
}

qv::Bytes xorBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  qv::Bytes out;
  const auto count = std::min(a.size(), b.size());
  out.data.reserve(count);
  for (std::size_t index = 0; index < count; ++index) out.data.push_back(a[index] ^ b[index]);
  return out;
}

}  // namespace MySQLPayload

bool MySQLHandshake::isMariaDB() const {
  std::string lowered = serverVersion;
  for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered.find("mariadb") != std::string::npos;
}

std::expected<MySQLHandshake, MySQLHandshakeFailure> MySQLHandshake::parse(std::span<const std::uint8_t> payload) {
  if (payload.empty()) return std::unexpected(Failure::malformed{});
  if (payload[0] == 0xFF) {
    const auto error = MySQLServerError::parse(payload);
    return std::unexpected(Failure::refused{error ? error->message : "refused"});
  }
  if (payload[0] != 10) return std::unexpected(Failure::unsupportedProtocol{payload[0]});
  MySQLPayloadReader reader(payload, 1);
  MySQLHandshake handshake;
  auto version = reader.nulTerminatedString();
  const auto connection = reader.uint32();
  const auto first = reader.bytes(8);
  if (!version || !connection || !first || reader.remaining() < 3) return std::unexpected(Failure::malformed{});
  reader.bytes(1);
  handshake.serverVersion = std::move(*version);
  handshake.connectionID = *connection;
  handshake.capabilities = *reader.uint16();
  handshake.nonce = qv::Bytes(*first);
  handshake.authPlugin = std::string(nativePassword);
  if (reader.remaining() == 0) return handshake;

  const auto fixed = reader.bytes(3);
  const auto upper = reader.uint16();
  const auto dataLength = reader.bytes(1);
  if (!fixed || !upper || !dataLength || !reader.bytes(10)) return std::unexpected(Failure::malformed{});
  handshake.capabilities |= static_cast<std::uint32_t>(*upper) << 16;
  if (handshake.capabilities & secureConnection) {
    const auto length = std::max<std::size_t>(13, (*dataLength)[0] > 8 ? (*dataLength)[0] - 8 : 0);
    const auto second = reader.bytes(length);
    if (!second) return std::unexpected(Failure::malformed{});
    handshake.nonce.data.insert(handshake.nonce.data.end(), second->begin(), second->end());
  }
  if (handshake.nonce.data.size() > 20) handshake.nonce.data.resize(20);
  if (handshake.capabilities & pluginAuth) {
    if (auto plugin = reader.nulTerminatedString()) {
      handshake.authPlugin = std::move(*plugin);
    } else if (reader.remaining() > 0) {
      handshake.authPlugin = DatabaseSQL::repairedText(*reader.bytes(reader.remaining()));
    }
  }
  return handshake;
}

std::expected<MySQLHandshake, domain::DatabaseError> MySQLHandshake::fromGreeting(
    std::span<const std::uint8_t> payload) {
  auto parsed = parse(payload);
  if (parsed) return std::move(*parsed);
  if (const auto* refused = std::get_if<Failure::refused>(&parsed.error()))
    return std::unexpected(Case::connectionFailed{refused->message});
  return std::unexpected(Case::connectionFailed{"the server's greeting is not MySQL protocol 10"});
}

std::optional<MySQLServerError> MySQLServerError::parse(std::span<const std::uint8_t> payload) {
  if (payload.size() <= 2 || payload[0] != 0xFF) return std::nullopt;
  MySQLServerError error;
  error.code = static_cast<std::uint16_t>(littleEndian(payload.subspan(1, 2)));
  std::size_t message = 3;
  if (payload.size() > 3 && payload[3] == '#') {
    if (payload.size() >= 9) {
      error.sqlState = std::string(textOf(payload.subspan(4, 5)));
      message = 9;
    } else {
      message = 4;
    }
  }
  auto rest = payload.subspan(std::min(message, payload.size()));
  if (!rest.empty() && rest.back() == 0) rest = rest.first(rest.size() - 1);
  error.message = DatabaseSQL::repairedText(rest);
  return error;
}

std::optional<MySQLOK> MySQLOK::parse(std::span<const std::uint8_t> payload) {
  if (payload.empty() || payload[0] != 0x00) return std::nullopt;
  MySQLPayloadReader reader(payload, 1);
  const auto affected = reader.lengthEncodedInteger();
  if (!affected) return std::nullopt;
  const auto inserted = reader.lengthEncodedInteger();
  if (!inserted) return std::nullopt;
  return MySQLOK{*affected, *inserted};
}

std::optional<MySQLColumn> MySQLColumn::parse(std::span<const std::uint8_t> payload) {
  MySQLPayloadReader reader(payload);
  std::optional<std::span<const std::uint8_t>> name;
  for (int field = 0; field < 6; ++field) {
    auto read = reader.lengthEncodedBytes();
    if (!read) return std::nullopt;
    if (field == 4) name = read;
  }
  if (!reader.lengthEncodedInteger()) return std::nullopt;
  const auto charset = reader.uint16();
  if (!charset || !reader.uint32() || reader.remaining() < 3) return std::nullopt;
  MySQLColumn column;
  column.name = DatabaseSQL::repairedText(*name);
  column.charset = *charset;
  column.type = (*reader.bytes(1))[0];
  column.flags = *reader.uint16();
  return column;
}

domain::DatabaseValue MySQLColumn::value(const std::optional<std::span<const std::uint8_t>>& cell,
                                         std::int64_t textLimit, std::int64_t blobPrefix) const {
  if (!cell) return Value::null{};
  const auto bytes = *cell;
  switch (type) {
    case 1:
    case 2:
    case 3:
    case 8:
    case 9:
    case 13:
      if (const auto integer = signedDecimal(textOf(bytes))) return Value::integer{*integer};
      break;
    case 4:
    case 5:
      if (const auto real = finiteReal(textOf(bytes))) return Value::real{*real};
      return Value::text{DatabaseSQL::repairedText(bytes), std::nullopt};
    case 16:
    case 255:
      return DatabaseSQL::blobValue(bytes, blobPrefix);
    default:
      if (type >= 249 && type <= 254 && charset == binaryCharset) return DatabaseSQL::blobValue(bytes, blobPrefix);
      break;
  }
  return DatabaseSQL::textValue(bytes, textLimit);
}

std::optional<std::string> MySQLColumn::declaredType() const {
  const bool binary = charset == binaryCharset;
  switch (type) {
    case 0:
    case 246:
      return "decimal";
    case 1:
      return "tinyint";
    case 2:
      return "smallint";
    case 3:
      return "int";
    case 4:
      return "float";
    case 5:
      return "double";
    case 7:
      return "timestamp";
    case 8:
      return "bigint";
    case 9:
      return "mediumint";
    case 10:
      return "date";
    case 11:
      return "time";
    case 12:
      return "datetime";
    case 13:
      return "year";
    case 16:
      return "bit";
    case 245:
      return "json";
    case 249:
    case 250:
    case 251:
    case 252:
      return binary ? "blob" : "text";
    case 253:
      return binary ? "varbinary" : "varchar";
    case 254:
      return binary ? "binary" : "char";
    default:
      return std::nullopt;
  }
}

}  // namespace qv::databases
