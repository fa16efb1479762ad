// PostgreSQL frontend messages and the decoding of backend messages.
#include "DatabaseService/postgres/PostgresMessages.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "core/Text.h"

namespace qv::databases {
namespace {

namespace Backend = PostgresBackendCase;
namespace Auth = PostgresAuthenticationCase;
using Failure = PostgresMessageFailureCase::malformed;

constexpr std::size_t compactionThreshold = 65'536;
// The largest body a message's Int32 length can announce.
constexpr std::size_t maximumBody = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) - 4;

// Reads a body front to back; every read checks that its bytes are there.
class BodyReader {
 public:
  explicit BodyReader(std::span<const std::uint8_t> body) : body_(body) {}

  std::size_t remaining() const { return body_.size() - offset_; }
  std::optional<std::uint8_t> byte() {
    if (remaining() < 1) return std::nullopt;
    return body_[offset_++];
  }
  std::optional<std::int16_t> int16() {
    if (remaining() < 2) return std::nullopt;
    const auto value = qv::getBigEndian<std::uint16_t>(body_, offset_);
    offset_ += 2;
    return static_cast<std::int16_t>(value);
  }
  std::optional<std::int32_t> int32() {
    if (remaining() < 4) return std::nullopt;
    const auto value = qv::getBigEndian<std::uint32_t>(body_, offset_);
    offset_ += 4;
    return static_cast<std::int32_t>(value);
  }
  std::optional<qv::Bytes> bytes(std::size_t count) {
    if (remaining() < count) return std::nullopt;
    qv::Bytes result(body_.subspan(offset_, count));
    offset_ += count;
    return result;
  }
  qv::Bytes rest() { return *bytes(remaining()); }
  // A zero-terminated string, ill-formed UTF-8 replaced.
  std::optional<std::string> cString() {
    const auto* begin = body_.data() + offset_;
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(begin, 0, remaining()));
    if (zero == nullptr) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(zero - begin));
    offset_ += text.size() + 1;
    return qv::text::isValidUtf8(text) ? std::string(text) : qv::text::sanitizeUtf8(text);
  }

 private:
  std::span<const std::uint8_t> body_;
  std::size_t offset_ = 0;
};

std::expected<PostgresAuthentication, PostgresMessageFailure> decodeAuthentication(BodyReader& reader) {
  const auto code = reader.int32();
  if (!code) return std::unexpected(Failure{});
  switch (*code) {
    case 0:
      return Auth::ok{};
    case 3:
      return Auth::cleartextPassword{};
    case 5: {
      auto salt = reader.bytes(4);
      if (!salt) return std::unexpected(Failure{});
      return Auth::md5Password{std::move(*salt)};
    }
    case 10: {
      Auth::sasl offer;
      while (reader.remaining() > 1) {
        auto name = reader.cString();
        if (!name) return std::unexpected(Failure{});
        if (name->empty()) break;
        offer.mechanisms.push_back(std::move(*name));
      }
      return offer;
    }
    case 11:
      return Auth::saslContinue{reader.rest()};
    case 12:
      return Auth::saslFinal{reader.rest()};
    default:
      return Auth::unsupported{*code};
  }
}

std::expected<PostgresServerError, PostgresMessageFailure> decodeFields(BodyReader& reader) {
  PostgresServerError error;
  while (reader.remaining() > 0) {
    const auto type = *reader.byte();
    if (type == 0) break;
    auto value = reader.cString();
    if (!value) return std::unexpected(Failure{});
    error.fields.insert_or_assign(type, std::move(*value));
  }
  return error;
}

std::expected<PostgresBackendMessage, PostgresMessageFailure> decodeRowDescription(BodyReader& reader) {
  const auto count = reader.int16();
  if (!count || *count < 0) return std::unexpected(Failure{});
  Backend::rowDescription description;
  description.columns.reserve(static_cast<std::size_t>(*count));
  for (std::int16_t index = 0; index < *count; ++index) {
    auto name = reader.cString();
    const auto table = reader.int32();
    const auto column = reader.int16();
    const auto type = reader.int32();
    const auto size = reader.int16();
    const auto modifier = reader.int32();
    const auto format = reader.int16();
    if (!name || !table || !column || !type || !size || !modifier || !format)
      return std::unexpected(Failure{});
    description.columns.push_back(
        {std::move(*name), static_cast<std::uint32_t>(*table), static_cast<std::uint32_t>(*type)});
  }
  return description;
}

std::expected<PostgresBackendMessage, PostgresMessageFailure> decodeDataRow(BodyReader& reader) {
  const auto count = reader.int16();
  if (!count || *count < 0) return std::unexpected(Failure{});
  Backend::dataRow row;
  row.values.reserve(static_cast<std::size_t>(*count));
  for (std::int16_t index = 0; index < *count; ++index) {
    const auto length = reader.int32();
    if (!length) return std::unexpected(Failure{});
    if (*length < 0) {
      row.values.emplace_back();
      continue;
    }
    auto value = reader.bytes(static_cast<std::size_t>(*length));
    if (!value) return std::unexpected(Failure{});
    row.values.emplace_back(std::move(*value));
  }
  return row;
}

void putInt16(qv::Bytes& out, std::int16_t value) {
  qv::putBigEndian(out, static_cast<std::uint16_t>(value));
}
void putInt32(qv::Bytes& out, std::int32_t value) {
  qv::putBigEndian(out, static_cast<std::uint32_t>(value));
}
void putText(qv::Bytes& out, std::string_view text) {
  out.data.insert(out.data.end(), text.begin(), text.end());
}
void putCString(qv::Bytes& out, std::string_view text) {
  putText(out, text);
  out.data.push_back(0);
}

qv::Bytes fixedMessage(char type, std::string_view body) {
  return PostgresFrontend::message(type, qv::Bytes::fromText(body).span());
}

}  // namespace

std::string PostgresServerError::field(char type) const {
  const auto found = fields.find(static_cast<std::uint8_t>(type));
  return found == fields.end() ? std::string() : found->second;
}

std::string PostgresServerError::text() const {
  const auto detail = field('D');
  return detail.empty() ? field('M') : field('M') + "\n" + detail;
}

std::expected<PostgresBackendMessage, PostgresMessageFailure> decodePostgresMessage(
    std::uint8_t type, std::span<const std::uint8_t> body) {
  BodyReader reader(body);
  switch (type) {
    case 'R': {
      auto request = decodeAuthentication(reader);
      if (!request) return std::unexpected(request.error());
      return Backend::authentication{std::move(*request)};
    }
    case 'K': {
      const auto processID = reader.int32();
      if (!processID) return std::unexpected(Failure{});
      return Backend::backendKeyData{*processID, reader.rest()};
    }
    case 'S': {
      auto name = reader.cString();
      if (!name) return std::unexpected(Failure{});
      auto value = reader.cString();
      if (!value) return std::unexpected(Failure{});
      return Backend::parameterStatus{std::move(*name), std::move(*value)};
    }
    case 'Z': {
      const auto status = reader.byte();
      if (status == 'I') return Backend::readyForQuery{PostgresTransactionStatus::idle};
      if (status == 'T') return Backend::readyForQuery{PostgresTransactionStatus::inTransaction};
      if (status == 'E') return Backend::readyForQuery{PostgresTransactionStatus::failed};
      return std::unexpected(Failure{});
    }
    case 'T':
      return decodeRowDescription(reader);
    case 'D':
      return decodeDataRow(reader);
    case 'C': {
      auto tag = reader.cString();
      if (!tag) return std::unexpected(Failure{});
      return Backend::commandComplete{std::move(*tag)};
    }
    case 'E':
    case 'N': {
      auto fields = decodeFields(reader);
      if (!fields) return std::unexpected(fields.error());
      if (type == 'E') return Backend::error{std::move(*fields)};
      return Backend::notice{std::move(*fields)};
    }
    case 'I':
      return Backend::Bare::emptyQueryResponse;
    case '1':
      return Backend::Bare::parseComplete;
    case '2':
      return Backend::Bare::bindComplete;
    case '3':
      return Backend::Bare::closeComplete;
    case 'n':
      return Backend::Bare::noData;
    case 's':
      return Backend::Bare::portalSuspended;
    case 't':
      return Backend::Bare::parameterDescription;
    case 'G':
    case 'H':
    case 'W':
      return Backend::Bare::copyResponse;
    case 'A':
      return Backend::Bare::notification;
    case 'v':
      return Backend::Bare::negotiateProtocolVersion;
    default:
      return Backend::unknown{type};
  }
}

void PostgresMessageBuffer::append(std::span<const std::uint8_t> bytes) {
  compact();
  storage_.insert(storage_.end(), bytes.begin(), bytes.end());
}

std::expected<std::optional<PostgresFrame>, PostgresMessageFailure> PostgresMessageBuffer::nextFrame() {
  compact();
  const std::size_t available = storage_.size() - start_;
  if (available < 5) return std::optional<PostgresFrame>{};
  const auto length = qv::getBigEndian<std::uint32_t>(storage_, start_ + 1);
  if (length < 4) return std::unexpected(Failure{});
  if (static_cast<std::int64_t>(length) > maximumLength_)
    return std::unexpected(PostgresMessageFailureCase::tooLarge{static_cast<std::int64_t>(length)});
  if (available < 1 + static_cast<std::size_t>(length)) return std::optional<PostgresFrame>{};
  const PostgresFrame frame{storage_[start_], std::span(storage_).subspan(start_ + 5, length - 4)};
  start_ += 1 + length;
  compactionDue_ = true;
  return frame;
}

std::expected<std::optional<PostgresBackendMessage>, PostgresMessageFailure>
PostgresMessageBuffer::nextMessage() {
  auto frame = nextFrame();
  if (!frame) return std::unexpected(frame.error());
  if (!*frame) return std::optional<PostgresBackendMessage>{};
  auto message = decodePostgresMessage((*frame)->type, (*frame)->body);
  compact();
  if (!message) return std::unexpected(message.error());
  return std::optional<PostgresBackendMessage>(std::move(*message));
}

void PostgresMessageBuffer::compact() {
  if (!std::exchange(compactionDue_, false)) return;
  if (start_ == storage_.size()) {
    storage_.clear();
    start_ = 0;
  } else if (start_ > compactionThreshold && start_ > storage_.size() - start_) {
    storage_.erase(storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
}

namespace PostgresFrontend {

qv::Bytes message(char type, std::span<const std::uint8_t> body) {
  // Callers bound what they send far below the Int32 range; a larger body is a programming error.
  if (body.size() > maximumBody) std::abort();
  qv::Bytes out;
  out.data.reserve(body.size() + 5);
  out.data.push_back(static_cast<std::uint8_t>(type));
  putInt32(out, static_cast<std::int32_t>(body.size() + 4));
  out.data.insert(out.data.end(), body.begin(), body.end());
  return out;
}

qv::Bytes startup(const std::vector<std::pair<std::string, std::string>>& parameters) {
  qv::Bytes body;
  putInt32(body, 196'608);
  for (const auto& [name, value] : parameters) {
    putCString(body, name);
    putCString(body, value);
  }
  body.data.push_back(0);
  qv::Bytes out;
  putInt32(out, static_cast<std::int32_t>(body.size() + 4));
  out.data.insert(out.data.end(), body.begin(), body.end());
  return out;
}

const qv::Bytes& sslRequest() {
  static const qv::Bytes bytes = [] {
    qv::Bytes out;
    putInt32(out, 8);
    putInt32(out, 80'877'103);
    return out;
  }();
  return bytes;
}

qv::Bytes query(std::string_view statement) {
  qv::Bytes body;
  putCString(body, statement);
  return message('Q', body.span());
}

std::optional<qv::Bytes> parse(std::string_view statement, std::size_t parameterCount) {
  if (parameterCount > static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max()) ||
      statement.size() + 8 + 4 * parameterCount > maximumBody)
    return std::nullopt;
  qv::Bytes body;
  putCString(body, "");
  putCString(body, statement);
  putInt16(body, static_cast<std::int16_t>(parameterCount));
  for (std::size_t index = 0; index < parameterCount; ++index) putInt32(body, 0);
  return message('P', body.span());
}

std::optional<qv::Bytes> bind(const std::vector<std::optional<std::string>>& parameters) {
  if (parameters.size() > static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max()))
    return std::nullopt;
  qv::Bytes body;
  putCString(body, "");
  putCString(body, "");
  putInt16(body, 0);
  putInt16(body, static_cast<std::int16_t>(parameters.size()));
  for (const auto& parameter : parameters) {
    if (!parameter) {
      putInt32(body, -1);
      continue;
    }
    if (body.size() + parameter->size() + 8 > maximumBody) return std::nullopt;
    putInt32(body, static_cast<std::int32_t>(parameter->size()));
    putText(body, *parameter);
  }
  putInt16(body, 0);
  return message('B', body.span());
}

const qv::Bytes& describePortal() {
  static const qv::Bytes bytes = fixedMessage('D', std::string_view("P\0", 2));
  return bytes;
}

qv::Bytes execute(std::int32_t maxRows) {
  qv::Bytes body;
  putCString(body, "");
  putInt32(body, maxRows);
  return message('E', body.span());
}

const qv::Bytes& sync() {
  static const qv::Bytes bytes = fixedMessage('S', "");
  return bytes;
}

const qv::Bytes& terminate() {
  static const qv::Bytes bytes = fixedMessage('X', "");
  return bytes;
}

qv::Bytes saslInitialResponse(std::string_view mechanism, std::span<const std::uint8_t> data) {
  qv::Bytes body;
  putCString(body, mechanism);
  putInt32(body, static_cast<std::int32_t>(data.size()));
  body.data.insert(body.data.end(), data.begin(), data.end());
  return message('p', body.span());
}

std::optional<qv::Bytes> extendedQuery(std::string_view statement,
                                       const std::vector<std::optional<std::string>>& parameters,
                                       std::int32_t maxRows) {
  auto parsed = parse(statement, parameters.size());
  auto bound = bind(parameters);
  if (!parsed || !bound) return std::nullopt;
  qv::Bytes out = std::move(*parsed);
  const auto executed = execute(maxRows);
  for (const qv::Bytes* part :
       std::initializer_list<const qv::Bytes*>{&*bound, &describePortal(), &executed, &sync()})
    out.data.insert(out.data.end(), part->begin(), part->end());
  return out;
}

}  // namespace PostgresFrontend
}  // namespace qv::databases
