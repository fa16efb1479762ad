// The guarded writer of one SQLite cell.
#include "DatabaseService/SQLiteCellWriter.h"

#include <sqlite3.h>

#include <limits>
#include <memory>

#include "DatabaseService/DatabaseSQL.h"
#include "DatabaseService/SQLitePolicy.h"
#include "core/Error.h"

namespace qv::databases {

using domain::DatabaseEditRejection;
using domain::DatabaseError;
using domain::DatabaseValue;
namespace ErrorCase = domain::DatabaseErrorCase;
namespace Case = domain::DatabaseValueCase;

namespace {

constexpr std::int64_t unlimited = std::numeric_limits<std::int64_t>::max();

struct WriterGuard {
  std::string table;
  std::string column;
  // Once set it stays set for the life of the connection.
  bool sideEffects = false;
};

int authorizeWrite(void* user, int action, const char* first, const char* second, const char*,
                   const char* trigger) {
  if (user == nullptr) return SQLITE_DENY;
  auto* guard = static_cast<WriterGuard*>(user);
  auto text = [](const char* value) { return value ? std::optional<std::string_view>(value) : std::nullopt; };
  const auto decision = SQLitePolicy::writerDecision(action, text(first), text(second), text(trigger),
                                                     guard->table, guard->column);
  if (decision.sideEffect) guard->sideEffects = true;
  return decision.allow ? SQLITE_OK : SQLITE_DENY;
}

bool isEditable(const DatabaseValue& value) {
  if (std::holds_alternative<Case::blob>(value)) return false;
  if (const auto* text = std::get_if<Case::text>(&value)) return !text->fullByteCount.has_value();
  return true;
}

// One writing connection for one edit; closed before its guard goes away.
class WriterConnection {
 public:
  explicit WriterConnection(sqlite3* handle) : handle_(handle) {}
  WriterConnection(const WriterConnection&) = delete;
  WriterConnection& operator=(const WriterConnection&) = delete;
  ~WriterConnection() { sqlite3_close_v2(handle_); }

  sqlite3* handle() const { return handle_; }

  DatabaseError failure(int code) const {
    switch (code & 0xFF) {
      case SQLITE_PERM:
      case SQLITE_READONLY:
      case SQLITE_CANTOPEN:
        return ErrorCase::readOnly{};
      case SQLITE_AUTH:
        if (guard_.sideEffects) return ErrorCase::editRejected{DatabaseEditRejection::sideEffects};
        return ErrorCase::rejected{domain::DatabaseRejection::writes};
      default:
        return sqliteFailure(code, std::string(sqlite3_errmsg(handle_)));
    }
  }

  struct Statement {
    sqlite3_stmt* handle = nullptr;
    ~Statement() { sqlite3_finalize(handle); }
  };

  DatabaseExpected<std::unique_ptr<Statement>> prepare(const std::string& sql) const {
    auto statement = std::make_unique<Statement>();
    const int result = sqlite3_prepare_v2(handle_, sql.c_str(), -1, &statement->handle, nullptr);
    // A trigger write is refused while the statement compiles; SQLite may then report the denial as
    // a plain error, so the guard's flag decides.
    if (result != SQLITE_OK && guard_.sideEffects) {
      return std::unexpected(ErrorCase::editRejected{DatabaseEditRejection::sideEffects});
    }
    if (result != SQLITE_OK || statement->handle == nullptr) return std::unexpected(failure(result));
    return statement;
  }

  DatabaseExpected<void> bind(Statement& statement, std::span<const DatabaseValue> values) const {
    for (const auto& value : values) {
      if (std::holds_alternative<Case::blob>(value)) {
        return std::unexpected(ErrorCase::editRejected{DatabaseEditRejection::valueNotEditable});
      }
    }
    if (auto result = bindValues(statement.handle, values)) return std::unexpected(failure(*result));
    return {};
  }

  DatabaseExpected<void> execute(const std::string& sql) const {
    auto statement = QV_TRY(prepare(sql));
    const int result = sqlite3_step(statement->handle);
    if (result != SQLITE_ROW && result != SQLITE_DONE) return std::unexpected(failure(result));
    return {};
  }

  // The first row's column 0, or none when no row answers.
  DatabaseExpected<std::optional<DatabaseValue>> readValue(const std::string& sql,
                                                           std::span<const DatabaseValue> keyValues,
                                                           std::int64_t textLimit,
                                                           std::int64_t blobLimit) const {
    auto statement = QV_TRY(prepare(sql));
    QV_TRY_VOID(bind(*statement, keyValues));
    const int result = sqlite3_step(statement->handle);
    if (result == SQLITE_DONE) return std::nullopt;
    if (result != SQLITE_ROW) return std::unexpected(failure(result));
    return columnValue(statement->handle, 0, textLimit, blobLimit);
  }

  void armGuard(const EditTarget& target) {
    guard_.table = target.table;
    guard_.column = target.column;
    sqlite3_set_authorizer(handle_, authorizeWrite, &guard_);
  }

 private:
  sqlite3* handle_;
  WriterGuard guard_;
};

DatabaseExpected<std::unique_ptr<WriterConnection>> openForWriting(const std::filesystem::path& file,
                                                                   qv::Duration busyTimeout) {
  const auto uri = sqliteFileURI(file, "mode=rw");
  if (!uri) return std::unexpected(ErrorCase::notFound{});
  sqlite3* handle = nullptr;
  const int result = sqlite3_open_v2(
      uri->c_str(), &handle,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, nullptr);
  if (handle == nullptr) return std::unexpected(ErrorCase::unreadable{result});
  auto connection = std::make_unique<WriterConnection>(handle);
  if (result != SQLITE_OK) return std::unexpected(connection->failure(result));
  if (sqlite3_db_readonly(handle, "main") != 0) return std::unexpected(ErrorCase::readOnly{});
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(busyTimeout).count();
  sqlite3_busy_timeout(handle, static_cast<int>(std::clamp<std::int64_t>(milliseconds, 0, INT32_MAX)));
  sqlite3_limit(handle, SQLITE_LIMIT_ATTACHED, 0);
  QV_TRY_VOID(connection->execute("PRAGMA foreign_keys = ON"));
  return connection;
}

std::string lowerAscii(std::string_view text) {
  std::string result(text);
  for (char& character : result) {
    if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
  }
  return result;
}

DatabaseExpected<EditTarget> resolveTarget(const std::string& table, const std::string& column,
                                           const domain::DatabaseRowKey& key,
                                           const WriterConnection& connection) {
  auto listing = QV_TRY(connection.prepare(
      "SELECT name, type, wr FROM pragma_table_list WHERE schema = 'main' AND name = ? COLLATE NOCASE"));
  const DatabaseValue requested = Case::text{table, std::nullopt};
  QV_TRY_VOID(connection.bind(*listing, std::span(&requested, 1)));
  const int listed = sqlite3_step(listing->handle);
  if (listed == SQLITE_DONE) return std::unexpected(ErrorCase::objectNotFound{table});
  if (listed != SQLITE_ROW) return std::unexpected(connection.failure(listed));
  EditTarget target;
  target.table =
      sqlite3_column_type(listing->handle, 0) == SQLITE_NULL ? table : columnText(listing->handle, 0);
  if (sqlite3_column_type(listing->handle, 1) == SQLITE_NULL || columnText(listing->handle, 1) != "table") {
    return std::unexpected(ErrorCase::editRejected{DatabaseEditRejection::notATable});
  }
  const bool withoutRowID = sqlite3_column_int64(listing->handle, 2) != 0;
  listing.reset();

  auto info = QV_TRY(connection.prepare("SELECT name, pk FROM pragma_table_xinfo(?) ORDER BY pk"));
  const DatabaseValue stored = Case::text{target.table, std::nullopt};
  QV_TRY_VOID(connection.bind(*info, std::span(&stored, 1)));
  std::vector<std::string> columns;
  std::vector<std::string> keyColumns;
  for (;;) {
    const int result = sqlite3_step(info->handle);
    if (result == SQLITE_DONE) break;
    if (result != SQLITE_ROW) return std::unexpected(connection.failure(result));
    auto name = columnText(info->handle, 0);
    if (sqlite3_column_int64(info->handle, 1) >= 1) keyColumns.push_back(name);
    columns.push_back(std::move(name));
  }

  // SQLite compares names without regard to ASCII letter case; so does the target lookup.
  for (const auto& name : columns) {
    if (lowerAscii(name) == lowerAscii(column)) {
      target.column = name;
      break;
    }
  }
  if (target.column.empty()) return std::unexpected(ErrorCase::columnNotFound{column});

  if (const auto* values = std::get_if<domain::DatabaseRowKeyCase::columns>(&key)) {
    std::vector<std::string> conditions;
    for (const auto& keyColumn : keyColumns) {
      const domain::DatabaseKeyValue* match = nullptr;
      int matches = 0;
      for (const auto& given : values->values) {
        if (lowerAscii(given.column) == lowerAscii(keyColumn)) {
          match = &given;
          ++matches;
        }
      }
      if (matches != 1) return std::unexpected(ErrorCase::editRejected{DatabaseEditRejection::keyMismatch});
      target.keyValues.push_back(match->value);
      conditions.push_back(DatabaseSQL::quoted(keyColumn) + " = ?");
    }
    if (keyColumns.empty() || keyColumns.size() != values->values.size()) {
      return std::unexpected(ErrorCase::editRejected{DatabaseEditRejection::keyMismatch});
    }
    for (std::size_t index = 0; index < conditions.size(); ++index) {
      if (index > 0) target.condition += " AND ";
      target.condition += conditions[index];
    }
  } else {
    if (withoutRowID) return std::unexpected(ErrorCase::editRejected{DatabaseEditRejection::keyMismatch});
    target.condition = "rowid = ?";
    target.keyValues.emplace_back(std::in_place_type<Case::integer>,
                                  std::get<domain::DatabaseRowKeyCase::rowid>(key).value);
  }
  return target;
}

DatabaseExpected<DatabaseValue> applyInTransaction(const SQLiteCellWriter& writer,
                                                   const domain::DatabaseCellUpdate& update,
                                                   const EditTarget& target,
                                                   const WriterConnection& connection) {
  const std::string read = "SELECT " + DatabaseSQL::quoted(target.column) + " FROM " +
                           DatabaseSQL::quoted(target.table) + " WHERE " + target.condition;
  const std::string change = "UPDATE " + DatabaseSQL::quoted(target.table) + " SET " +
                             DatabaseSQL::quoted(target.column) + " = ? WHERE " + target.condition;
  const auto current = QV_TRY(connection.readValue(read, target.keyValues, unlimited, unlimited));
  if (!current) return std::unexpected(ErrorCase::rowNotFound{});
  if (!(*current == update.previous)) {
    auto shown =
        QV_TRY(connection.readValue(read, target.keyValues, writer.textCellBytes, writer.blobPrefixBytes));
    return std::unexpected(ErrorCase::valueChanged{shown.value_or(DatabaseValue{})});
  }
  auto statement = QV_TRY(connection.prepare(change));
  std::vector<DatabaseValue> parameters{update.value};
  parameters.insert(parameters.end(), target.keyValues.begin(), target.keyValues.end());
  QV_TRY_VOID(connection.bind(*statement, parameters));
  const int result = sqlite3_step(statement->handle);
  if (result != SQLITE_ROW && result != SQLITE_DONE) return std::unexpected(connection.failure(result));
  if (const int changed = sqlite3_changes(connection.handle()); changed != 1) {
    return std::unexpected(ErrorCase::failed{"the key matched " + std::to_string(changed) + " rows"});
  }
  statement.reset();
  auto written =
      QV_TRY(connection.readValue(read, target.keyValues, writer.textCellBytes, writer.blobPrefixBytes));
  QV_TRY_VOID(connection.execute("COMMIT"));
  return written.value_or(DatabaseValue{});
}

}  // namespace

DatabaseExpected<DatabaseValue> SQLiteCellWriter::write(const domain::DatabaseCellUpdate& update,
                                                        const std::filesystem::path& file) const {
  if (!isEditable(update.previous) || !isEditable(update.value)) {
    return std::unexpected(ErrorCase::editRejected{DatabaseEditRejection::valueNotEditable});
  }
  QV_TRY(SQLiteFileHeader::check(file));
  auto connection = QV_TRY(openForWriting(file, busyTimeout));
  const auto target = QV_TRY(resolveTarget(update.table, update.column, update.key, *connection));
  connection->armGuard(target);
  QV_TRY_VOID(connection->execute("BEGIN IMMEDIATE"));
  auto applied = applyInTransaction(*this, update, target, *connection);
  if (!applied) (void)connection->execute("ROLLBACK");
  return applied;
}

}  // namespace qv::databases
