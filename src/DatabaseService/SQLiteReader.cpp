// Schema, table pages and query pages of SQLite files.
#include "DatabaseService/SQLiteReader.h"

#include <sqlite3.h>

#include "DatabaseService/DatabaseSQL.h"
#include "DatabaseService/SQLiteBrowseQuery.h"
#include "core/Error.h"
#include "core/Text.h"

namespace qv::databases {

using domain::DatabaseError;
using domain::DatabaseValue;
namespace ErrorCase = domain::DatabaseErrorCase;
namespace Case = domain::DatabaseValueCase;

namespace {

constexpr std::string_view objectListing =
    "SELECT type, name, sql FROM sqlite_schema\n"
    "WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'\n"
    "ORDER BY type, name COLLATE NOCASE";

std::string collapsedWhitespace(std::string_view text) {
  std::string result;
  bool pendingSpace = false;
  for (char character : text) {
    if (character == ' ' || character == '\t' || character == '\n' || character == '\r' ||
        character == '\f' || character == '\v') {
      pendingSpace = !result.empty();
      continue;
    }
    if (pendingSpace) result.push_back(' ');
    pendingSpace = false;
    result.push_back(character);
  }
  return result;
}

qv::Duration since(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration_cast<qv::Duration>(std::chrono::steady_clock::now() - started);
}

}  // namespace

std::int64_t estimatedRowBytes(std::span<const DatabaseValue> row) {
  std::int64_t total = 2;
  for (const auto& value : row) {
    total += 24;
    if (std::holds_alternative<Case::integer>(value) || std::holds_alternative<Case::real>(value)) {
      total += 24;
    } else if (const auto* text = std::get_if<Case::text>(&value)) {
      total += static_cast<std::int64_t>(text->value.size()) + 16;
    } else if (const auto* blob = std::get_if<Case::blob>(&value)) {
      total += 4 * static_cast<std::int64_t>(blob->prefix.size()) / 3 + 32;
    }
  }
  return total;
}

DatabaseExpected<std::vector<domain::DatabaseObject>> SQLiteReader::objects(SQLiteConnection& connection) {
  auto statement = QV_TRY(connection.prepare(objectListing));
  std::vector<domain::DatabaseObject> objects;
  while (QV_TRY(statement->step())) {
    const std::string type = columnText(statement->handle(), 0);
    domain::DatabaseObject object;
    object.name = columnText(statement->handle(), 1);
    const std::string sql = qv::text::upper(columnText(statement->handle(), 2));
    if (type == "view") {
      object.kind = domain::DatabaseObjectKind::view;
    } else if (sql.starts_with("CREATE VIRTUAL TABLE")) {
      object.kind = domain::DatabaseObjectKind::virtualTable;
    } else {
      object.kind = domain::DatabaseObjectKind::table;
    }
    object.withoutRowID = collapsedWhitespace(sql).find("WITHOUT ROWID") != std::string::npos;
    objects.push_back(std::move(object));
  }
  statement.reset();
  for (auto& object : objects) {
    // An object whose columns cannot be read (a virtual table of a missing module) is still listed.
    if (auto columns = SQLiteReader::columns(object.name, connection)) object.columns = std::move(*columns);
  }
  return objects;
}

DatabaseExpected<std::vector<domain::DatabaseColumn>> SQLiteReader::columns(std::string_view object,
                                                                            SQLiteConnection& connection) {
  // The pragma statement, not its table-valued form: on this SQLite the first use of a pragma table
  // on a connection asks the authoriser for writes to the schema table, which the read-only guard
  // refuses. The name is a quoted identifier, never spliced raw.
  auto statement = QV_TRY(connection.prepare("PRAGMA table_xinfo(" + DatabaseSQL::quoted(object) + ")"));
  std::vector<domain::DatabaseColumn> columns;
  sqlite3_stmt* handle = statement->handle();
  // cid, name, type, notnull, dflt_value, pk, hidden
  while (QV_TRY(statement->step())) {
    if (sqlite3_column_int64(handle, 6) == 1) continue;
    domain::DatabaseColumn column;
    column.name = columnText(handle, 1);
    if (auto type = columnText(handle, 2); !type.empty()) column.declaredType = std::move(type);
    column.notNull = sqlite3_column_int64(handle, 3) != 0;
    if (sqlite3_column_type(handle, 4) != SQLITE_NULL) column.defaultValue = columnText(handle, 4);
    column.primaryKeyPosition = sqlite3_column_int64(handle, 5);
    columns.push_back(std::move(column));
  }
  return columns;
}

DatabaseExpected<std::int64_t> SQLiteReader::rowCount(std::string_view object, SQLiteConnection& connection) {
  auto statement = QV_TRY(connection.prepare("SELECT count(*) FROM " + DatabaseSQL::quoted(object)));
  if (!QV_TRY(statement->step())) return 0;
  return sqlite3_column_int64(statement->handle(), 0);
}

DatabaseExpected<domain::DatabaseObject> SQLiteReader::object(std::string_view name,
                                                              SQLiteConnection& connection) {
  auto listed = QV_TRY(objects(connection));
  for (auto& object : listed) {
    if (object.name == name) return std::move(object);
  }
  const std::string wanted = qv::text::lower(name);
  for (auto& object : listed) {
    if (qv::text::lower(object.name) == wanted) return std::move(object);
  }
  return std::unexpected(ErrorCase::objectNotFound{std::string(name)});
}

DatabaseExpected<domain::DatabaseSchema> SQLiteReader::schema(
    const std::filesystem::path& file, std::shared_ptr<CancellationFlag> cancellation) const {
  auto connection = QV_TRY(SQLiteConnection::open(file, limits_.statementTime, std::move(cancellation)));
  const auto deadline = connection->deadline();
  auto objects = QV_TRY(SQLiteReader::objects(*connection));

  // Counting shares one budget across all tables, so a few huge tables cannot hold up the schema.
  const auto countingDeadline = std::min(
      deadline, std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(limits_.rowCountBudget));
  connection->setDeadline(countingDeadline);
  for (auto& object : objects) {
    if (object.kind != domain::DatabaseObjectKind::table) continue;
    if (std::chrono::steady_clock::now() >= countingDeadline) break;
    auto count = rowCount(object.name, *connection);
    if (!count) break;
    object.rowCount = *count;
  }

  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  domain::DatabaseSchema schema;
  schema.readMode = connection->readMode();
  schema.journalMode = connection->journalMode();
  schema.fileSize = error ? 0 : static_cast<std::int64_t>(size);
  schema.objects = std::move(objects);
  return schema;
}

DatabaseExpected<domain::DatabasePage> SQLiteReader::rows(
    const std::filesystem::path& file, const domain::DatabaseRowsQuery& query,
    std::shared_ptr<CancellationFlag> cancellation) const {
  const auto started = std::chrono::steady_clock::now();
  auto connection = QV_TRY(SQLiteConnection::open(file, limits_.statementTime, std::move(cancellation)));
  const auto object = QV_TRY(SQLiteReader::object(query.table, *connection));
  const auto browse = QV_TRY(SQLiteBrowseQuery::make(query, object));
  auto statement = QV_TRY(connection->prepare(browse.sql));
  QV_TRY_VOID(statement->bind(browse.parameters));
  return readPage(*connection, *statement, statement->resultColumns(), query.limit, started);
}

DatabaseExpected<domain::DatabasePage> SQLiteReader::query(
    std::string_view sql, const std::filesystem::path& file, std::int64_t limit, std::int64_t offset,
    std::shared_ptr<CancellationFlag> cancellation) const {
  if (static_cast<std::int64_t>(sql.size()) > limits_.queryTextBytes) {
    return std::unexpected(ErrorCase::rejected{domain::DatabaseRejection::tooLong});
  }
  const auto started = std::chrono::steady_clock::now();
  auto connection = QV_TRY(SQLiteConnection::open(file, limits_.statementTime, std::move(cancellation)));
  auto statement = QV_TRY(connection->prepare(sql));
  const std::int64_t rowLimit = limit >= 2 ? std::min(limit, limits_.maximumRows) : 1;
  auto columns = statement->resultColumns();
  for (std::int64_t skipped = 0; skipped < offset; ++skipped) {
    if (!QV_TRY(statement->step())) {
      return domain::DatabasePage{std::move(columns), {}, false, std::nullopt, connection->readMode(),
                                  since(started)};
    }
  }
  return readPage(*connection, *statement, std::move(columns), rowLimit, started);
}

DatabaseExpected<domain::DatabasePage> SQLiteReader::readPage(
    SQLiteConnection& connection, SQLiteStatement& statement,
    std::vector<domain::DatabaseResultColumn> columns, std::int64_t rowLimit,
    std::chrono::steady_clock::time_point started) const {
  domain::DatabasePage page;
  page.columns = std::move(columns);
  page.readMode = connection.readMode();
  std::int64_t total = 0;
  const int columnCount = static_cast<int>(page.columns.size());
  while (QV_TRY(statement.step())) {
    if (static_cast<std::int64_t>(page.rows.size()) >= rowLimit) {
      page.hasMore = true;
      page.stoppedBy = domain::DatabaseStop::rows;
      break;
    }
    std::vector<DatabaseValue> row;
    row.reserve(static_cast<std::size_t>(columnCount));
    for (int column = 0; column < columnCount; ++column) {
      row.push_back(columnValue(statement.handle(), column, limits_.textCellBytes, limits_.blobPrefixBytes));
    }
    const std::int64_t size = estimatedRowBytes(row);
    if (!page.rows.empty() && limits_.responseBytes < total + size) {
      page.hasMore = true;
      page.stoppedBy = domain::DatabaseStop::bytes;
      break;
    }
    page.rows.push_back(std::move(row));
    total += size;
  }
  page.elapsed = since(started);
  return page;
}

}  // namespace qv::databases
