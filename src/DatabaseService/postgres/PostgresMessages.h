// The PostgreSQL frontend/backend protocol 3.0 as a client: the frontend messages the agent sends, and
// a bounded receive buffer that cuts the server's byte stream into decoded backend messages. No I/O.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/Bytes.h"

namespace qv::databases {

enum class PostgresTransactionStatus { idle, inTransaction, failed };

// One field of a RowDescription, reduced to what the readers use.
struct PostgresColumn {
  std::string name;
  std::uint32_t tableOID = 0;
  std::uint32_t typeOID = 0;
  friend bool operator==(const PostgresColumn&, const PostgresColumn&) = default;
};

// The fields of an ErrorResponse or NoticeResponse by their type byte ('C' the SQLSTATE, 'M', 'D', ...).
struct PostgresServerError {
  std::map<std::uint8_t, std::string> fields;

  std::string field(char type) const;
  std::string code() const { return field('C'); }
  // The message, and the detail on a line of its own when there is one.
  std::string text() const;
  friend bool operator==(const PostgresServerError&, const PostgresServerError&) = default;
};

namespace PostgresAuthenticationCase {
struct md5Password {
  qv::Bytes salt;
  friend bool operator==(const md5Password&, const md5Password&) = default;
};
struct sasl {
  std::vector<std::string> mechanisms;
  friend bool operator==(const sasl&, const sasl&) = default;
};
struct saslContinue {
  qv::Bytes data;
  friend bool operator==(const saslContinue&, const saslContinue&) = default;
};
struct saslFinal {
  qv::Bytes data;
  friend bool operator==(const saslFinal&, const saslFinal&) = default;
};
struct unsupported {
  std::int32_t code = 0;
  friend bool operator==(const unsupported&, const unsupported&) = default;
};
struct ok {
  friend bool operator==(const ok&, const ok&) = default;
};
struct cleartextPassword {
  friend bool operator==(const cleartextPassword&, const cleartextPassword&) = default;
};
}  // namespace PostgresAuthenticationCase

using PostgresAuthentication =
    std::variant<PostgresAuthenticationCase::md5Password, PostgresAuthenticationCase::sasl,
                 PostgresAuthenticationCase::saslContinue, PostgresAuthenticationCase::saslFinal,
                 PostgresAuthenticationCase::unsupported, PostgresAuthenticationCase::ok,
                 PostgresAuthenticationCase::cleartextPassword>;

namespace PostgresBackendCase {
struct authentication {
  PostgresAuthentication request;
  friend bool operator==(const authentication&, const authentication&) = default;
};
struct backendKeyData {
  std::int32_t processID = 0;
  qv::Bytes secretKey;
  friend bool operator==(const backendKeyData&, const backendKeyData&) = default;
};
struct parameterStatus {
  std::string name;
  std::string value;
  friend bool operator==(const parameterStatus&, const parameterStatus&) = default;
};
struct readyForQuery {
  PostgresTransactionStatus status = PostgresTransactionStatus::idle;
  friend bool operator==(const readyForQuery&, const readyForQuery&) = default;
};
struct rowDescription {
  std::vector<PostgresColumn> columns;
  friend bool operator==(const rowDescription&, const rowDescription&) = default;
};
// One value per column; none is SQL NULL.
struct dataRow {
  std::vector<std::optional<qv::Bytes>> values;
  friend bool operator==(const dataRow&, const dataRow&) = default;
};
struct commandComplete {
  std::string tag;
  friend bool operator==(const commandComplete&, const commandComplete&) = default;
};
struct error {
  PostgresServerError fields;
  friend bool operator==(const error&, const error&) = default;
};
struct notice {
  PostgresServerError fields;
  friend bool operator==(const notice&, const notice&) = default;
};
// A message type this client does not decode; the session decides whether it may arrive where it did.
struct unknown {
  std::uint8_t type = 0;
  friend bool operator==(const unknown&, const unknown&) = default;
};
// Messages whose body is not read.
enum class Bare {
  emptyQueryResponse,
  parseComplete,
  bindComplete,
  closeComplete,
  noData,
  portalSuspended,
  parameterDescription,
  copyResponse,
  notification,
  negotiateProtocolVersion
};
}  // namespace PostgresBackendCase

using PostgresBackendMessage =
    std::variant<PostgresBackendCase::authentication, PostgresBackendCase::backendKeyData,
                 PostgresBackendCase::parameterStatus, PostgresBackendCase::readyForQuery,
                 PostgresBackendCase::rowDescription, PostgresBackendCase::dataRow,
                 PostgresBackendCase::commandComplete, PostgresBackendCase::error,
                 PostgresBackendCase::notice, PostgresBackendCase::unknown, PostgresBackendCase::Bare>;

namespace PostgresMessageFailureCase {
// The declared length is above the buffer's maximum (decided from the header alone).
struct tooLarge {
  std::int64_t length = 0;
  friend bool operator==(const tooLarge&, const tooLarge&) = default;
};
struct malformed {
  friend bool operator==(const malformed&, const malformed&) = default;
};
}  // namespace PostgresMessageFailureCase

using PostgresMessageFailure =
    std::variant<PostgresMessageFailureCase::tooLarge, PostgresMessageFailureCase::malformed>;

// Decodes one backend message from its type byte and body; bytes left after the fields are ignored.
std::expected<PostgresBackendMessage, PostgresMessageFailure> decodePostgresMessage(
    std::uint8_t type, std::span<const std::uint8_t> body);

// One backend message as it lies in the receive buffer, not decoded.
struct PostgresFrame {
  std::uint8_t type = 0;
  std::span<const std::uint8_t> body;
};

// The receive buffer of one connection. Bytes are appended once and read in place; the consumed prefix
// is dropped only when the buffer drains or when it passes 64 KiB and half the buffer.
class PostgresMessageBuffer {
 public:
  explicit PostgresMessageBuffer(std::int64_t maximumLength = 16'777'216) : maximumLength_(maximumLength) {}

  void append(std::span<const std::uint8_t> bytes);
  // The next complete message, or none while it has not all arrived. A message that fails to decode
  // stays consumed.
  std::expected<std::optional<PostgresBackendMessage>, PostgresMessageFailure> nextMessage();
  // The next complete message undecoded and consumed; its body stays valid until the next call on the
  // buffer. Only the header is checked (malformed, tooLarge).
  std::expected<std::optional<PostgresFrame>, PostgresMessageFailure> nextFrame();

  std::int64_t maximumLength() const { return maximumLength_; }
  std::size_t start() const { return start_; }
  std::size_t storedBytes() const { return storage_.size(); }

 private:
  void compact();

  std::vector<std::uint8_t> storage_;
  // A frame handed out keeps its bytes in place until the next call.
  bool compactionDue_ = false;
  std::size_t start_ = 0;
  std::int64_t maximumLength_;
};

// The frontend messages, each returned as the bytes to send.
namespace PostgresFrontend {
// A typed message: the type byte, the body length plus 4, the body. The body must fit an Int32.
qv::Bytes message(char type, std::span<const std::uint8_t> body);
// The untyped StartupMessage of protocol 3.0 with the parameters in the given order.
qv::Bytes startup(const std::vector<std::pair<std::string, std::string>>& parameters);
const qv::Bytes& sslRequest();
qv::Bytes query(std::string_view statement);
// Parse of the unnamed statement with every parameter's type left to the server; none for more than
// 32,767 parameters.
std::optional<qv::Bytes> parse(std::string_view statement, std::size_t parameterCount);
// Bind of the unnamed portal, parameters and results in text form; none is NULL.
std::optional<qv::Bytes> bind(const std::vector<std::optional<std::string>>& parameters);
const qv::Bytes& describePortal();
qv::Bytes execute(std::int32_t maxRows);
const qv::Bytes& sync();
const qv::Bytes& terminate();
qv::Bytes saslInitialResponse(std::string_view mechanism, std::span<const std::uint8_t> data);
// Parse, Bind, Describe of the portal, Execute with the row limit (0: all rows), Sync.
std::optional<qv::Bytes> extendedQuery(std::string_view statement,
                                       const std::vector<std::optional<std::string>>& parameters,
                                       std::int32_t maxRows = 0);
}  // namespace PostgresFrontend

}  // namespace qv::databases
