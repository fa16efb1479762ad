// MySQL and MariaDB reads and changes for devices.
#include "DatabaseService/mysql/MySQLDatabaseReader.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "DatabaseService/DatabaseSQL.h"
#include "DatabaseService/detail/ServerPages.h"
#include "DatabaseService/servers/ServerStatementScreen.h"
#include "core/Error.h"

namespace qv::databases {

using domain::DatabaseError;
using domain::DatabaseFilterRelation;
using domain::DatabaseValue;
namespace Case = domain::DatabaseErrorCase;
namespace Value = domain::DatabaseValueCase;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view likeEscape = " ESCAPE _utf8mb4 X'5C'";
using detail::wholeMilliseconds;

std::string upperHex(std::span<const std::uint8_t> bytes) {
  auto digits = DatabaseSQL::hexDigits(bytes);
  std::transform(digits.begin(), digits.end(), digits.begin(), [](char c) {
    return static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
  });
  return digits;
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A catalogue cell as text: numbers in decimal, texts as they are, blobs repaired; none for NULL.
std::optional<std::string> cellText(const std::vector<DatabaseValue>& row, std::size_t index) {
  if (index >= row.size()) return std::nullopt;
  const auto& value = row[index];
  if (const auto* integer = std::get_if<Value::integer>(&value)) return std::to_string(integer->value);
  if (const auto* real = std::get_if<Value::real>(&value)) return DatabaseSQL::realText(real->value);
  if (const auto* text = std::get_if<Value::text>(&value)) return text->value;
  if (const auto* blob = std::get_if<Value::blob>(&value)) return DatabaseSQL::repairedText(blob->prefix.span());
  return std::nullopt;
}

std::int64_t decimalOrZero(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (text->empty() || error != std::errc() || end != text->data() + text->size()) return 0;
  return value;
}

// Everything that is not one statement's kept page: catalogue reads, counts, settings, transaction control.
PostgresRowIntake catalogueIntake() {
  PostgresRowIntake intake;
  intake.drainBytes = detail::drainBytes;
  return intake;
}

std::string pattern(std::string_view text) {
  return MySQLDatabaseReader::textLiteral("%" + DatabaseSQL::likeEscaped(text) + "%");
}

std::string secondsText(std::chrono::nanoseconds time) {
  const auto milliseconds = wholeMilliseconds(time);
  return fmt::format("{}.{:03}", milliseconds / 1000, milliseconds % 1000);
}

const std::string catalogueHead =
    "SELECT t.TABLE_NAME, t.TABLE_TYPE, c.COLUMN_NAME, c.COLUMN_TYPE, c.IS_NULLABLE,\n"
    "       c.COLUMN_DEFAULT, coalesce(k.ORDINAL_POSITION, 0)\n"
    "FROM information_schema.TABLES t\n"
    "LEFT JOIN information_schema.COLUMNS c\n"
    "  ON c.TABLE_SCHEMA = t.TABLE_SCHEMA AND c.TABLE_NAME = t.TABLE_NAME\n"
    "LEFT JOIN information_schema.KEY_COLUMN_USAGE k\n"
    "  ON k.TABLE_SCHEMA = c.TABLE_SCHEMA AND k.TABLE_NAME = c.TABLE_NAME\n"
    " AND k.COLUMN_NAME = c.COLUMN_NAME AND k.CONSTRAINT_NAME = 'PRIMARY'\n"
    "WHERE t.TABLE_SCHEMA = DATABASE()\n";

}  // namespace

std::string MySQLDatabaseReader::quoted(std::string_view name) {
  std::string result = "`";
  for (char character : name) {
    if (character == '`') result.push_back('`');
    result.push_back(character);
  }
  result.push_back('`');
  return result;
}

std::string MySQLDatabaseReader::textLiteral(std::string_view bytes) {
  if (bytes.empty()) return "''";
  return "_utf8mb4 X'" + upperHex(bytesOf(bytes)) + "'";
}

std::string MySQLDatabaseReader::literal(const std::optional<DatabaseValue>& value) {
  if (!value) return "NULL";
  if (const auto* integer = std::get_if<Value::integer>(&*value)) return std::to_string(integer->value);
  if (const auto* real = std::get_if<Value::real>(&*value)) {
    if (!std::isfinite(real->value)) return "NULL";
    return DatabaseSQL::realText(real->value);
  }
  if (const auto* text = std::get_if<Value::text>(&*value)) return textLiteral(text->value);
  if (const auto* blob = std::get_if<Value::blob>(&*value)) return "X'" + upperHex(blob->prefix.span()) + "'";
  return "NULL";
}

std::string MySQLDatabaseReader::catalogueStatement(const std::optional<std::string>& table) {
  if (!table) return catalogueHead + "ORDER BY t.TABLE_NAME, c.ORDINAL_POSITION";
  return catalogueHead + "  AND t.TABLE_NAME = " + textLiteral(*table) + "\nORDER BY c.ORDINAL_POSITION";
}

// MariaDB ignores the optimizer hint, so its counts carry their limit in a statement-level setting.
std::string MySQLDatabaseReader::countStatement(const domain::DatabaseObject& object,
                                                std::chrono::nanoseconds budget, bool mariaDB) {
  if (mariaDB)
    return "SET STATEMENT max_statement_time = " + secondsText(budget) + " FOR SELECT COUNT(*) FROM " +
           quoted(object.name);
  return "SELECT /*+ MAX_EXECUTION_TIME(" + std::to_string(wholeMilliseconds(budget)) + ") */ COUNT(*) FROM " +
         quoted(object.name);
}

std::string MySQLDatabaseReader::statementTimeStatement(std::chrono::nanoseconds time, bool mariaDB) {
  if (mariaDB) return "SET SESSION max_statement_time = " + secondsText(time);
  return "SET SESSION max_execution_time = " + std::to_string(wholeMilliseconds(time));
}

std::vector<domain::DatabaseObject> MySQLDatabaseReader::objects(
    const std::vector<std::vector<DatabaseValue>>& rows) {
  std::vector<domain::DatabaseObject> found;
  for (const auto& row : rows) {
    auto name = cellText(row, 0).value_or("");
    if (found.empty() || found.back().name != name) {
      domain::DatabaseObject object;
      object.name = std::move(name);
      object.kind = cellText(row, 1) == "BASE TABLE" ? domain::DatabaseObjectKind::table
                                                      : domain::DatabaseObjectKind::view;
      found.push_back(std::move(object));
    }
    auto column = cellText(row, 2);
    if (!column) continue;
    domain::DatabaseColumn added;
    added.name = std::move(*column);
    added.declaredType = cellText(row, 3);
    added.notNull = cellText(row, 4) == "NO";
    added.primaryKeyPosition = decimalOrZero(cellText(row, 6));
    added.defaultValue = cellText(row, 5);
    found.back().columns.push_back(std::move(added));
  }
  return found;
}

MySQLDatabaseReader::Result<std::string> MySQLDatabaseReader::rowsStatement(const domain::DatabaseRowsQuery& query,
                                                                            const domain::DatabaseObject& object) {
  auto column = [&](const std::string& name) -> Result<std::string> {
    const auto* found = QV_TRY(DatabaseSQL::column(name, object));
    return quoted(found->name);
  };

  std::vector<std::string> conditions;
  for (const auto& filter : query.filters) {
    const auto c = QV_TRY(column(filter.column));
    const bool isNullValue = !filter.value || std::holds_alternative<Value::null>(*filter.value);
    switch (filter.relation) {
      case DatabaseFilterRelation::equals:
        conditions.push_back(isNullValue ? c + " IS NULL" : c + " = " + literal(filter.value));
        break;
      case DatabaseFilterRelation::notEquals:
        conditions.push_back("NOT (" + c + " <=> " + literal(filter.value) + ")");
        break;
      case DatabaseFilterRelation::contains:
        conditions.push_back("CAST(" + c + " AS CHAR) LIKE " + pattern(DatabaseSQL::likeText(filter.value)) +
                             std::string(likeEscape));
        break;
      case DatabaseFilterRelation::less:
        conditions.push_back(c + " < " + literal(filter.value));
        break;
      case DatabaseFilterRelation::greater:
        conditions.push_back(c + " > " + literal(filter.value));
        break;
      case DatabaseFilterRelation::isNull:
        conditions.push_back(c + " IS NULL");
        break;
      case DatabaseFilterRelation::isNotNull:
        conditions.push_back(c + " IS NOT NULL");
        break;
    }
  }
  if (query.search && !object.columns.empty()) {
    const auto searched = pattern(*query.search);
    std::vector<std::string> alternatives;
    for (const auto& each : object.columns)
      alternatives.push_back("CAST(" + quoted(each.name) + " AS CHAR) LIKE " + searched + std::string(likeEscape));
    conditions.push_back("(" + DatabaseSQL::joined(alternatives, " OR ") + ")");
  }

  std::string sql = "SELECT * FROM " + quoted(object.name);
  if (!conditions.empty()) sql += " WHERE " + DatabaseSQL::joined(conditions, " AND ");
  std::vector<std::string> order;
  if (query.sort) order.push_back(QV_TRY(column(query.sort->column)) + (query.sort->descending ? " DESC" : " ASC"));
  for (const auto* key : detail::keyColumns(object)) order.push_back(quoted(key->name));
  if (!order.empty()) sql += " ORDER BY " + DatabaseSQL::joined(order, ", ");
  if (query.limit == std::numeric_limits<std::int64_t>::max())
    return std::unexpected(Case::failed{"the page limit is out of range"});
  sql += " LIMIT " + std::to_string(query.limit + 1) + " OFFSET " + std::to_string(query.offset);
  return sql;
}

std::string MySQLDatabaseReader::command(std::string_view sql) {
  const auto words = ServerStatementScreen::words(sql, true);
  if (!words || words->empty() || words->front() == "WITH") return "CHANGE";
  return words->front();
}

DatabaseError MySQLDatabaseReader::failure(const MySQLServerError& error) const {
  switch (error.code) {
    case 1205:
      return Case::busy{};
    case 1317:
    case 1969:  // MariaDB's "query execution was interrupted (max_statement_time exceeded)"
    case 3024:
      return Case::timedOut{limits_.statementTime};
    case 1792:
      return Case::rejected{domain::DatabaseRejection::writes};
    default:
      return Case::failed{error.message};
  }
}

MySQLDatabaseReader::Result<MySQLResult> MySQLDatabaseReader::run(std::string_view statement,
                                                                  const PostgresRowIntake& intake,
                                                                  MySQLSession& session, std::stop_token stop) const {
  const auto deadline = Clock::now() + limits_.statementTime + detail::exchangeGrace;
  auto result = session.run(statement, intake, deadline, std::move(stop));
  if (!result && std::holds_alternative<Case::timedOut>(result.error()))
    return std::unexpected(Case::timedOut{limits_.statementTime});
  return result;
}

PostgresRowIntake MySQLDatabaseReader::pageIntake(std::int64_t skip, std::int64_t keep) const {
  return detail::pageIntake(limits_, skip, keep);
}

MySQLDatabaseReader::Result<domain::DatabasePage> MySQLDatabaseReader::page(MySQLResult& result,
                                                                            Clock::time_point started) const {
  if (result.error) return std::unexpected(failure(*result.error));
  std::vector<domain::DatabaseResultColumn> columns;
  for (const auto& column : result.columns) columns.push_back({column.name, column.declaredType()});
  return detail::resultPage(std::move(columns), std::move(result.rows), result.droppedRows, result.stoppedByBytes,
                            started);
}

MySQLDatabaseReader::Result<void> MySQLDatabaseReader::countRows(std::vector<domain::DatabaseObject>& objects,
                                                                 MySQLSession& session, std::stop_token stop) const {
  const auto started = Clock::now();
  const bool mariaDB = session.handshake().isMariaDB();
  for (auto& object : objects) {
    if (object.kind != domain::DatabaseObjectKind::table) continue;
    const auto left = limits_.rowCountBudget - (Clock::now() - started);
    if (left <= detail::smallestCountBudget) break;
    const auto counted = QV_TRY(run(countStatement(object, left, mariaDB), catalogueIntake(), session, stop));
    if (counted.error || counted.rows.empty() || counted.rows[0].empty()) break;
    const auto* count = std::get_if<Value::integer>(&counted.rows[0][0]);
    if (count == nullptr) break;
    object.rowCount = count->value;
  }
  return {};
}

MySQLDatabaseReader::Result<domain::DatabaseSchema> MySQLDatabaseReader::schema(MySQLSession& session,
                                                                                std::stop_token stop) const {
  const auto catalogue = QV_TRY(run(catalogueStatement(), catalogueIntake(), session, stop));
  if (catalogue.error) return std::unexpected(failure(*catalogue.error));
  domain::DatabaseSchema schema;
  schema.objects = objects(catalogue.rows);
  QV_TRY_VOID(countRows(schema.objects, session, std::move(stop)));
  schema.readMode = domain::DatabaseReadMode::live;
  schema.serverVersion = session.handshake().serverVersion;
  schema.editable = false;
  return schema;
}

MySQLDatabaseReader::Result<domain::DatabasePage> MySQLDatabaseReader::rows(const domain::DatabaseRowsQuery& query,
                                                                            MySQLSession& session,
                                                                            std::stop_token stop) const {
  const auto started = Clock::now();
  const auto catalogue = QV_TRY(run(catalogueStatement(query.table), catalogueIntake(), session, stop));
  if (catalogue.error) return std::unexpected(failure(*catalogue.error));
  const auto found = objects(catalogue.rows);
  if (found.empty()) return std::unexpected(Case::objectNotFound{query.table});
  const auto statement = QV_TRY(rowsStatement(query, found.front()));
  auto result = QV_TRY(run(statement, pageIntake(0, query.limit), session, std::move(stop)));
  return page(result, started);
}

MySQLDatabaseReader::Result<domain::DatabasePage> MySQLDatabaseReader::query(std::string_view sql,
                                                                             std::int64_t limit, std::int64_t offset,
                                                                             MySQLSession& session,
                                                                             std::stop_token stop) const {
  if (static_cast<std::int64_t>(sql.size()) > limits_.queryTextBytes)
    return std::unexpected(Case::rejected{domain::DatabaseRejection::tooLong});
  QV_TRY_VOID(ServerStatementScreen::requireRead(sql, true));
  const auto started = Clock::now();
  const bool mariaDB = session.handshake().isMariaDB();
  const bool ownTime = limits_.statementTime != contracts::DatabaseLimits::statementTime;
  if (ownTime) {
    const auto set = QV_TRY(run(statementTimeStatement(limits_.statementTime, mariaDB), catalogueIntake(), session, stop));
    if (set.error) return std::unexpected(failure(*set.error));
  }
  const auto keep = std::min(limits_.maximumRows, std::max<std::int64_t>(limit, 1));
  const auto skip = std::max<std::int64_t>(offset, 0);
  auto result = run(sql, pageIntake(skip, keep), session, stop);
  if (ownTime)
    (void)run(statementTimeStatement(contracts::DatabaseLimits::statementTime, mariaDB), catalogueIntake(), session,
              std::move(stop));
  if (!result) return std::unexpected(std::move(result.error()));
  return page(*result, started);
}

// The statement runs before anything is committed: one answered with rows instead of a change count (a
// DELETE ... RETURNING, a WITH that only selects) is rolled back and refused, so a device that is told
// "not a change" can rely on nothing having changed.
MySQLDatabaseReader::Result<domain::DatabaseChange> MySQLDatabaseReader::execute(std::string_view sql,
                                                                                 MySQLSession& session,
                                                                                 std::stop_token stop) const {
  if (static_cast<std::int64_t>(sql.size()) > limits_.queryTextBytes)
    return std::unexpected(Case::rejected{domain::DatabaseRejection::tooLong});
  QV_TRY_VOID(ServerStatementScreen::requireChange(sql, true));
  const auto started = Clock::now();
  const auto opened = QV_TRY(run("START TRANSACTION READ WRITE", catalogueIntake(), session, stop));
  if (opened.error) return std::unexpected(failure(*opened.error));
  PostgresRowIntake discard;
  discard.keep = 0;
  discard.drainBytes = PostgresRowIntake::unbounded;
  const auto ran = QV_TRY(run(sql, discard, session, stop));
  if (ran.error || !ran.ok) {
    (void)run("ROLLBACK", catalogueIntake(), session, stop);
    if (ran.error) return std::unexpected(failure(*ran.error));
    return std::unexpected(Case::rejected{domain::DatabaseRejection::notAChange});
  }
  const auto committed = QV_TRY(run("COMMIT", catalogueIntake(), session, std::move(stop)));
  if (committed.error) return std::unexpected(failure(*committed.error));
  const auto affected = std::min<std::uint64_t>(ran.ok->affectedRows, std::numeric_limits<std::int64_t>::max());
  return domain::DatabaseChange{command(sql), static_cast<std::int64_t>(affected), detail::elapsedSince(started)};
}

}  // namespace qv::databases
