// The guarded read-only SQLite connection, its statements and the mapping of SQLite's results.
#include "DatabaseService/SQLiteConnection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "DatabaseService/SQLitePolicy.h"
#include "core/Error.h"
#include "core/Text.h"

namespace qv::databases {

using domain::DatabaseError;
using domain::DatabaseValue;
namespace ErrorCase = domain::DatabaseErrorCase;
namespace Case = domain::DatabaseValueCase;

struct SQLiteConnection::Guard {
  Instant deadline;
  std::shared_ptr<CancellationFlag> cancellation;
  std::optional<domain::DatabaseRejection> rejection;
  bool interruptedByDeadline = false;
  qv::Duration limit{};
};

namespace {

std::optional<std::string_view> optionalText(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string_view(text);
}

int authorize(void* user, int action, const char* first, const char* second, const char*, const char*) {
  if (user == nullptr) return SQLITE_DENY;
  auto* guard = static_cast<SQLiteConnection::Guard*>(user);
  auto rejection = SQLitePolicy::readerDecision(action, optionalText(first), optionalText(second));
  if (!rejection) return SQLITE_OK;
  if (!guard->rejection) guard->rejection = rejection;
  return SQLITE_DENY;
}

int checkProgress(void* user) {
  if (user == nullptr) return 1;
  auto* guard = static_cast<SQLiteConnection::Guard*>(user);
  if (guard->cancellation && guard->cancellation->isCancelled()) return 1;
  if (std::chrono::steady_clock::now() >= guard->deadline) {
    guard->interruptedByDeadline = true;
    return 1;
  }
  return 0;
}

// The results with which SQLite refuses a live read-only open of a write-ahead-logged file whose
// shared-memory file it cannot create or open: cannot-open, and on this SQLite the read-only results
// for an unwritable folder and an uninitialised shared-memory file.
bool needsSnapshot(int code) {
  return (code & 0xFF) == SQLITE_CANTOPEN || code == SQLITE_READONLY_DIRECTORY ||
         code == SQLITE_READONLY_CANTINIT;
}

bool isUriSafe(unsigned char character) {
  return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
         (character >= '0' && character <= '9') || character == '-' || character == '.' || character == '_' ||
         character == '~' || character == '/';
}

}  // namespace

std::optional<std::string> sqliteFileURI(const std::filesystem::path& file, std::string_view query) {
  if (file.empty()) return std::nullopt;
  std::error_code error;
  const auto absolute = std::filesystem::absolute(file, error);
  if (error) return std::nullopt;
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char character : absolute.native()) {
    if (isUriSafe(character)) {
      uri.push_back(static_cast<char>(character));
    } else {
      uri.push_back('%');
      uri.push_back(digits[character >> 4]);
      uri.push_back(digits[character & 0x0F]);
    }
  }
  uri.push_back('?');
  uri += query;
  return uri;
}

DatabaseError sqliteFailure(int code, std::optional<std::string> message) {
  switch (code & 0xFF) {
    case SQLITE_ERROR:
    case SQLITE_TOOBIG:
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_RANGE:
      return ErrorCase::failed{message.value_or("")};
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ErrorCase::busy{};
    case SQLITE_READONLY:
      return ErrorCase::rejected{domain::DatabaseRejection::writes};
    case SQLITE_NOTADB:
      return ErrorCase::notADatabase{};
    default:
      return ErrorCase::unreadable{code};
  }
}

std::optional<int> bindValues(sqlite3_stmt* statement, std::span<const DatabaseValue> values) {
  int index = 1;
  for (const auto& value : values) {
    int result = SQLITE_OK;
    if (const auto* integer = std::get_if<Case::integer>(&value)) {
      result = sqlite3_bind_int64(statement, index, integer->value);
    } else if (const auto* real = std::get_if<Case::real>(&value)) {
      result = sqlite3_bind_double(statement, index, real->value);
    } else if (const auto* text = std::get_if<Case::text>(&value)) {
      result = sqlite3_bind_text64(statement, index, text->value.data(), text->value.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8);
    } else if (const auto* blob = std::get_if<Case::blob>(&value)) {
      result = blob->prefix.empty() ? sqlite3_bind_zeroblob(statement, index, 0)
                                    : sqlite3_bind_blob64(statement, index, blob->prefix.data.data(),
                                                          blob->prefix.size(), SQLITE_TRANSIENT);
    } else {
      result = sqlite3_bind_null(statement, index);
    }
    if (result != SQLITE_OK) return result;
    ++index;
  }
  return std::nullopt;
}

DatabaseValue columnValue(sqlite3_stmt* statement, int column, std::int64_t textLimit,
                          std::int64_t blobLimit) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return Case::integer{sqlite3_column_int64(statement, column)};
    case SQLITE_FLOAT:
      return Case::real{sqlite3_column_double(statement, column)};
    case SQLITE_TEXT: {
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      const std::int64_t count = sqlite3_column_bytes(statement, column);
      if (bytes == nullptr) return Case::text{};
      if (count > textLimit) {
        std::int64_t cut = textLimit;
        while (cut >= 1 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
        return Case::text{qv::text::sanitizeUtf8(std::string_view(bytes, static_cast<std::size_t>(cut))),
                          count};
      }
      return Case::text{qv::text::sanitizeUtf8(std::string_view(bytes, static_cast<std::size_t>(count))),
                        std::nullopt};
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
      const std::int64_t count = sqlite3_column_bytes(statement, column);
      if (count < 1 || bytes == nullptr) return Case::blob{};
      const auto kept = static_cast<std::size_t>(std::min(std::max<std::int64_t>(blobLimit, 0), count));
      return Case::blob{qv::Bytes(std::span(bytes, kept)), count};
    }
    default:
      return Case::null{};
  }
}

std::string columnText(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
              : std::string();
}

DatabaseExpected<bool> SQLiteFileHeader::check(const std::filesystem::path& file) {
  // Non-blocking, so that a FIFO named like a database cannot hold the thread.
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (descriptor < 0) {
    struct stat status {};
    if (::stat(file.c_str(), &status) == 0) return std::unexpected(ErrorCase::unreadable{SQLITE_CANTOPEN});
    return std::unexpected(ErrorCase::notFound{});
  }
  std::array<unsigned char, 100> header{};
  std::size_t count = 0;
  while (count < header.size()) {
    const ssize_t read = ::read(descriptor, header.data() + count, header.size() - count);
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) {
      if (read < 0) count = 0;
      break;
    }
    count += static_cast<std::size_t>(read);
  }
  ::close(descriptor);
  static constexpr char magic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                     'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  if (count < 20 || std::memcmp(header.data(), magic, sizeof magic) != 0) {
    return std::unexpected(ErrorCase::notADatabase{});
  }
  return header[18] == 2 && header[19] == 2;
}

SQLiteStatement::SQLiteStatement(sqlite3_stmt* handle, std::shared_ptr<SQLiteConnection> connection)
    : handle_(handle), connection_(std::move(connection)) {}

SQLiteStatement::~SQLiteStatement() {
  sqlite3_finalize(handle_);
}

DatabaseExpected<void> SQLiteStatement::bind(std::span<const DatabaseValue> values) {
  if (auto result = bindValues(handle_, values)) return std::unexpected(connection_->failure(*result));
  return {};
}

std::vector<domain::DatabaseResultColumn> SQLiteStatement::resultColumns() const {
  std::vector<domain::DatabaseResultColumn> columns;
  const int count = sqlite3_column_count(handle_);
  for (int index = 0; index < count; ++index) {
    const char* name = sqlite3_column_name(handle_, index);
    const char* declared = sqlite3_column_decltype(handle_, index);
    columns.push_back({name ? std::string(name) : std::string(),
                       declared ? std::optional<std::string>(declared) : std::nullopt});
  }
  return columns;
}

DatabaseExpected<bool> SQLiteStatement::step() {
  const int result = sqlite3_step(handle_);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  return std::unexpected(connection_->failure(result));
}

SQLiteConnection::SQLiteConnection(sqlite3* handle, domain::DatabaseReadMode readMode,
                                   std::unique_ptr<Guard> guard)
    : handle_(handle), readMode_(readMode), guard_(std::move(guard)) {}

// The handle is closed before the guard the callbacks point at goes away.
SQLiteConnection::~SQLiteConnection() {
  sqlite3_close_v2(handle_);
}

DatabaseExpected<std::shared_ptr<SQLiteConnection>> SQLiteConnection::openRaw(
    const std::filesystem::path& file, bool immutable, Instant deadline, qv::Duration limit,
    std::shared_ptr<CancellationFlag> cancellation) {
  const auto uri = sqliteFileURI(file, immutable ? "mode=ro&immutable=1" : "mode=ro");
  if (!uri) return std::unexpected(ErrorCase::notFound{});
  sqlite3* handle = nullptr;
  const int result = sqlite3_open_v2(
      uri->c_str(), &handle,
      SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, nullptr);
  if (handle == nullptr) return std::unexpected(ErrorCase::unreadable{result});
  if (result != SQLITE_OK) {
    sqlite3_close_v2(handle);
    return std::unexpected(sqliteFailure(result, std::nullopt));
  }
  auto guard = std::make_unique<Guard>(Guard{deadline, std::move(cancellation), std::nullopt, false, limit});
  Guard* guardPointer = guard.get();
  std::shared_ptr<SQLiteConnection> connection(new SQLiteConnection(
      handle, immutable ? domain::DatabaseReadMode::snapshot : domain::DatabaseReadMode::live,
      std::move(guard)));
  sqlite3_limit(handle, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_set_authorizer(handle, authorize, guardPointer);
  sqlite3_progress_handler(handle, 1000, checkProgress, guardPointer);
  return connection;
}

DatabaseExpected<std::shared_ptr<SQLiteConnection>> SQLiteConnection::open(
    const std::filesystem::path& file, qv::Duration statementTime,
    std::shared_ptr<CancellationFlag> cancellation) {
  const bool wal = QV_TRY(SQLiteFileHeader::check(file));
  const Instant deadline = std::chrono::steady_clock::now() + statementTime;
  auto connection = QV_TRY(openRaw(file, false, deadline, statementTime, cancellation));
  auto probed = connection->probe();
  if (probed) {
    connection->journalMode_ = wal ? "wal" : "delete";
    return connection;
  }
  if (!wal || !needsSnapshot(connection->lastFailureCode_)) return std::unexpected(probed.error());
  // Without write access to the folder SQLite cannot make the shared-memory file a live read of a
  // write-ahead-logged database needs; the main file alone is still readable as it stands.
  connection.reset();
  auto snapshot = QV_TRY(openRaw(file, true, deadline, statementTime, std::move(cancellation)));
  QV_TRY_VOID(snapshot->probe());
  snapshot->journalMode_ = "wal";
  return snapshot;
}

DatabaseExpected<std::unique_ptr<SQLiteStatement>> SQLiteConnection::prepare(std::string_view sql) {
  guard_->rejection.reset();
  const std::string text(sql);
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  const int result = sqlite3_prepare_v2(handle_, text.c_str(), -1, &statement, &tail);
  if (result != SQLITE_OK) {
    sqlite3_finalize(statement);
    // SQLite reports a denied function call as a plain error ("not authorized to use function"), not
    // as an authorisation failure; the refusal the authoriser recorded is the reason all the same.
    if (guard_->rejection && (result & 0xFF) == SQLITE_ERROR) {
      lastFailureCode_ = result;
      return std::unexpected(ErrorCase::rejected{*guard_->rejection});
    }
    return std::unexpected(failure(result));
  }
  if (statement == nullptr) return std::unexpected(ErrorCase::failed{"the query is empty"});
  auto prepared = std::make_unique<SQLiteStatement>(statement, shared_from_this());
  if (tail != nullptr && hasFurtherStatement(tail)) {
    return std::unexpected(ErrorCase::rejected{domain::DatabaseRejection::multipleStatements});
  }
  if (sqlite3_stmt_readonly(statement) == 0) {
    return std::unexpected(ErrorCase::rejected{domain::DatabaseRejection::writes});
  }
  return prepared;
}

bool SQLiteConnection::hasFurtherStatement(const char* tail) {
  const std::string_view rest(tail);
  const auto first = rest.find_first_not_of(" \t\n\r\f\v;");
  if (first == std::string_view::npos) return false;
  sqlite3_stmt* statement = nullptr;
  const int result = sqlite3_prepare_v2(handle_, tail, -1, &statement, nullptr);
  const bool further = result != SQLITE_OK || statement != nullptr;
  sqlite3_finalize(statement);
  return further;
}

DatabaseExpected<void> SQLiteConnection::probe() {
  auto statement = QV_TRY(prepare("SELECT count(*) FROM sqlite_schema"));
  QV_TRY(statement->step());
  return {};
}

DatabaseError SQLiteConnection::failure(int code) const {
  lastFailureCode_ = code;
  switch (code & 0xFF) {
    case SQLITE_INTERRUPT:
      if (guard_->interruptedByDeadline) return ErrorCase::timedOut{guard_->limit};
      return ErrorCase::failed{"interrupted"};
    case SQLITE_AUTH:
      return ErrorCase::rejected{guard_->rejection.value_or(domain::DatabaseRejection::writes)};
    default:
      return sqliteFailure(code, std::string(sqlite3_errmsg(handle_)));
  }
}

qv::Duration SQLiteConnection::limit() const {
  return guard_->limit;
}

SQLiteConnection::Instant SQLiteConnection::deadline() const {
  return guard_->deadline;
}

void SQLiteConnection::setDeadline(Instant deadline) {
  guard_->deadline = deadline;
  guard_->interruptedByDeadline = false;
}

}  // namespace qv::databases
