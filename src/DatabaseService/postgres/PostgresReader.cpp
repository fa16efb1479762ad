// PostgreSQL reads and changes for devices, each in one transaction of its own.
#include "DatabaseService/postgres/PostgresReader.h"

#include <algorithm>
#include <charconv>

#include "DatabaseService/DatabaseSQL.h"
#include "DatabaseService/detail/ServerPages.h"
#include "DatabaseService/postgres/PostgresBrowseStatement.h"
#include "DatabaseService/servers/ServerStatementScreen.h"
#include "core/Error.h"

namespace qv::databases {

using domain::DatabaseError;
using domain::DatabaseValue;
namespace Case = domain::DatabaseErrorCase;
namespace Value = domain::DatabaseValueCase;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::int64_t largestRowLimit = 2'147'483'647;

std::optional<std::int64_t> decimal(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A catalogue value as text: integers and reals by their decimal form, texts as they are.
std::optional<std::string> catalogueText(const std::vector<DatabaseValue>& row, std::size_t index) {
  if (index >= row.size()) return std::nullopt;
  const auto& value = row[index];
  if (const auto* integer = std::get_if<Value::integer>(&value)) return std::to_string(integer->value);
  if (const auto* real = std::get_if<Value::real>(&value)) return DatabaseSQL::realText(real->value);
  if (const auto* text = std::get_if<Value::text>(&value)) return text->value;
  return std::nullopt;
}

domain::DatabaseObjectKind kindOf(std::string_view relkind) {
  if (relkind == "v" || relkind == "m") return domain::DatabaseObjectKind::view;
  if (relkind == "f") return domain::DatabaseObjectKind::virtualTable;
  return domain::DatabaseObjectKind::table;
}

bool isChangeCommand(std::string_view command) {
  return command == "INSERT" || command == "UPDATE" || command == "DELETE" || command == "MERGE";
}

qv::Bytes joinedMessages(std::initializer_list<std::span<const std::uint8_t>> parts) {
  std::vector<std::uint8_t> bytes;
  for (const auto part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return qv::Bytes(std::move(bytes));
}

std::expected<qv::Bytes, DatabaseError> extended(std::string_view sql,
                                                 const std::vector<std::optional<std::string>>& parameters,
                                                 std::int32_t maxRows = 0) {
  auto messages = PostgresFrontend::extendedQuery(sql, parameters, maxRows);
  if (!messages) return std::unexpected(Case::failed{"the request has too many conditions"});
  return std::move(*messages);
}

const std::string catalogueText_ =
    "SELECT n.nspname, c.relname, c.relkind::text, a.attname,\n"
    "       format_type(a.atttypid, a.atttypmod), a.attnotnull,\n"
    "       pg_get_expr(d.adbin, d.adrelid), coalesce(k.pos, 0)\n"
    "FROM pg_class c\n"
    "JOIN pg_namespace n ON n.oid = c.relnamespace\n"
    "LEFT JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped\n"
    "LEFT JOIN pg_attrdef d ON d.adrelid = c.oid AND d.adnum = a.attnum\n"
    "LEFT JOIN LATERAL (\n"
    "    SELECT k.pos FROM pg_index i, unnest(i.indkey) WITH ORDINALITY AS k(attnum, pos)\n"
    "    WHERE i.indrelid = c.oid AND i.indisprimary AND k.attnum = a.attnum\n"
    ") k ON true\n"
    "WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f')\n"
    "  AND n.nspname NOT IN ('pg_catalog', 'information_schema')\n"
    "  AND n.nspname NOT LIKE 'pg\\_toast%' AND n.nspname NOT LIKE 'pg\\_temp\\_%'\n"
    "ORDER BY n.nspname = 'public' DESC, n.nspname, c.relname, a.attnum";

}  // namespace

const std::string& PostgresReader::catalogueQuery() {
  return catalogueText_;
}

const std::string& PostgresReader::tableQuery() {
  static const std::string text = [] {
    std::string query = catalogueText_;
    const auto at = query.rfind("\nORDER BY");
    query.replace(at, 9, "\n  AND c.relname = $1 AND ($2::text IS NULL OR n.nspname = $2)\nORDER BY");
    return query;
  }();
  return text;
}

std::string PostgresReader::openingText() const {
  if (limits_.statementTime == contracts::DatabaseLimits::statementTime) return "BEGIN READ ONLY";
  return "BEGIN READ ONLY; SET LOCAL statement_timeout = " +
         std::to_string(detail::wholeMilliseconds(limits_.statementTime));
}

std::int32_t PostgresReader::executeRowLimit(std::int64_t keep, std::int64_t skip) {
  const auto room = largestRowLimit - 1 - std::min(keep, largestRowLimit - 1);
  return static_cast<std::int32_t>(skip >= room ? largestRowLimit : keep + skip + 1);
}

PostgresRowIntake PostgresReader::pageIntake(std::int64_t skip, std::int64_t keep) const {
  return detail::pageIntake(limits_, skip, keep);
}

PostgresReader::Result<std::vector<PostgresSegment>> PostgresReader::run(
    std::span<const std::uint8_t> messages, int count, const std::map<int, PostgresRowIntake>& intakes,
    PostgresSession& session, std::stop_token stop) const {
  if (session.isBroken()) return std::unexpected(Case::connectionFailed{"the session is closed"});
  const auto deadline = Clock::now() + limits_.statementTime + detail::exchangeGrace;
  std::vector<PostgresSegment> segments(static_cast<std::size_t>(count));
  auto done = session.simpleQuery(messages, count, segments, intakes, deadline, std::move(stop));
  if (!done) {
    if (std::holds_alternative<Case::timedOut>(done.error()))
      return std::unexpected(Case::timedOut{limits_.statementTime});
    return std::unexpected(std::move(done.error()));
  }
  return segments;
}

PostgresReader::Result<void> PostgresReader::rollback(PostgresSession& session, std::stop_token stop) const {
  const auto segments = QV_TRY(run(PostgresFrontend::query("ROLLBACK").span(), 1, {}, session, std::move(stop)));
  if (segments[0].error) return std::unexpected(failure(*segments[0].error));
  return {};
}

DatabaseError PostgresReader::failure(const PostgresServerError& error) const {
  const auto code = error.code();
  if (code == "25006") return Case::rejected{domain::DatabaseRejection::writes};
  if (code == "57014") return Case::timedOut{limits_.statementTime};
  if (code == "55P03") return Case::busy{};
  if (code == "42P01") return Case::objectNotFound{error.field('M')};
  if (code == "42601" && error.field('M').find("multiple commands") != std::string::npos)
    return Case::rejected{domain::DatabaseRejection::multipleStatements};
  return Case::failed{error.text()};
}

std::pair<std::string, std::optional<std::int64_t>> PostgresReader::commandTag(std::string_view tag) {
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  while (at < tag.size()) {
    const auto end = std::min(tag.find(' ', at), tag.size());
    if (end > at) pieces.push_back(tag.substr(at, end - at));
    at = end + 1;
  }
  if (pieces.empty()) return {std::string(tag), std::nullopt};
  return {std::string(pieces.front()), decimal(pieces.back())};
}

std::vector<domain::DatabaseObject> PostgresReader::objects(
    const std::vector<std::vector<DatabaseValue>>& catalogue) {
  std::vector<domain::DatabaseObject> found;
  std::optional<domain::DatabaseObject> current;
  for (const auto& row : catalogue) {
    auto schema = catalogueText(row, 0).value_or("");
    auto name = catalogueText(row, 1).value_or("");
    if (!current || current->namespace_ != schema || current->name != name) {
      if (current) found.push_back(std::move(*current));
      current.emplace();
      current->namespace_ = std::move(schema);
      current->name = std::move(name);
      current->kind = kindOf(catalogueText(row, 2).value_or(""));
    }
    auto column = catalogueText(row, 3);
    if (!column) continue;
    domain::DatabaseColumn added;
    added.name = std::move(*column);
    added.declaredType = catalogueText(row, 4);
    added.notNull = catalogueText(row, 5) == "true";
    added.defaultValue = catalogueText(row, 6);
    added.primaryKeyPosition = decimal(catalogueText(row, 7).value_or("")).value_or(0);
    current->columns.push_back(std::move(added));
  }
  if (current) found.push_back(std::move(*current));
  return found;
}

PostgresReader::Result<domain::DatabasePage> PostgresReader::page(PostgresSegment& segment,
                                                                 Clock::time_point started) const {
  if (segment.error) return std::unexpected(failure(*segment.error));
  std::vector<domain::DatabaseResultColumn> columns;
  for (const auto& column : segment.columns)
    columns.push_back({column.name, DatabaseSQL::postgresTypeName(column.typeOID)});
  return detail::resultPage(std::move(columns), std::move(segment.rows), segment.droppedRows, segment.stoppedByBytes,
                            started);
}

PostgresReader::Result<void> PostgresReader::countRows(std::vector<domain::DatabaseObject>& objects,
                                                       PostgresSession& session, std::stop_token stop) const {
  const auto started = Clock::now();
  for (auto& object : objects) {
    if (object.kind != domain::DatabaseObjectKind::table) continue;
    const auto left = limits_.rowCountBudget - (Clock::now() - started);
    if (left <= detail::smallestCountBudget) break;
    const auto statement = "SET LOCAL statement_timeout = " + std::to_string(detail::wholeMilliseconds(left)) +
                           "; SELECT count(*) FROM " + PostgresBrowseStatement::qualifiedName(object);
    const auto segments = QV_TRY(run(PostgresFrontend::query(statement).span(), 1, {}, session, stop));
    const auto& counted = segments[0];
    if (counted.error || counted.rows.empty() || counted.rows[0].empty()) break;
    const auto* count = std::get_if<Value::integer>(&counted.rows[0][0]);
    if (count == nullptr) break;
    object.rowCount = count->value;
  }
  return {};
}

PostgresReader::Result<domain::DatabaseSchema> PostgresReader::schema(PostgresSession& session,
                                                                     std::stop_token stop) const {
  const auto messages = joinedMessages(
      {PostgresFrontend::query("BEGIN READ ONLY").span(), PostgresFrontend::query(catalogueQuery()).span()});
  const auto segments = QV_TRY(run(messages.span(), 2, {}, session, stop));
  for (const auto& segment : segments) {
    if (segment.error) return std::unexpected(failure(*segment.error));
  }
  domain::DatabaseSchema schema;
  schema.objects = objects(segments[1].rows);
  QV_TRY_VOID(countRows(schema.objects, session, stop));
  QV_TRY_VOID(rollback(session, stop));
  schema.readMode = domain::DatabaseReadMode::live;
  const auto& parameters = session.parameters();
  if (const auto version = parameters.find("server_version"); version != parameters.end())
    schema.serverVersion = version->second;
  schema.editable = false;
  return schema;
}

PostgresReader::Result<domain::DatabasePage> PostgresReader::rows(const domain::DatabaseRowsQuery& query,
                                                                 PostgresSession& session,
                                                                 std::stop_token stop) const {
  const auto started = Clock::now();
  const auto lookup = QV_TRY(extended(tableQuery(), {query.table, query.namespace_}));
  const auto opening = joinedMessages({PostgresFrontend::query("BEGIN READ ONLY").span(), lookup.span()});
  const auto found = QV_TRY(run(opening.span(), 2, {}, session, stop));
  for (const auto& segment : found) {
    if (segment.error) return std::unexpected(failure(*segment.error));
  }
  const auto objects = PostgresReader::objects(found[1].rows);
  if (objects.empty()) {
    QV_TRY_VOID(rollback(session, stop));
    return std::unexpected(Case::objectNotFound{query.table});
  }
  auto statement = PostgresBrowseStatement::make(query, objects.front());
  if (!statement) {
    QV_TRY_VOID(rollback(session, stop));
    return std::unexpected(std::move(statement.error()));
  }
  const auto select = QV_TRY(extended(statement->sql, statement->parameters));
  const auto messages = joinedMessages({select.span(), PostgresFrontend::query("ROLLBACK").span()});
  auto segments = QV_TRY(run(messages.span(), 2, {{0, pageIntake(0, query.limit)}}, session, stop));
  return page(segments[0], started);
}

PostgresReader::Result<domain::DatabasePage> PostgresReader::query(std::string_view sql, std::int64_t limit,
                                                                  std::int64_t offset, PostgresSession& session,
                                                                  std::stop_token stop) const {
  const auto started = Clock::now();
  if (static_cast<std::int64_t>(sql.size()) > limits_.queryTextBytes)
    return std::unexpected(Case::rejected{domain::DatabaseRejection::tooLong});
  QV_TRY_VOID(ServerStatementScreen::requireRead(sql, false));
  const auto keep = std::min(limits_.maximumRows, std::max<std::int64_t>(limit, 1));
  const auto skip = std::max<std::int64_t>(offset, 0);
  const auto select = QV_TRY(extended(sql, {}, executeRowLimit(keep, skip)));
  const auto messages = joinedMessages({PostgresFrontend::query(openingText()).span(), select.span(),
                                        PostgresFrontend::query("ROLLBACK").span()});
  auto segments = QV_TRY(run(messages.span(), 3, {{1, pageIntake(skip, keep)}}, session, std::move(stop)));
  if (segments[0].error) return std::unexpected(failure(*segments[0].error));
  return page(segments[1], started);
}

// The statement runs before anything is committed: a statement that turns out not to be a change
// (a data-modifying WITH under a SELECT) is rolled back instead.
PostgresReader::Result<domain::DatabaseChange> PostgresReader::execute(std::string_view sql,
                                                                      PostgresSession& session,
                                                                      std::stop_token stop) const {
  const auto started = Clock::now();
  if (static_cast<std::int64_t>(sql.size()) > limits_.queryTextBytes)
    return std::unexpected(Case::rejected{domain::DatabaseRejection::tooLong});
  QV_TRY_VOID(ServerStatementScreen::requireChange(sql, false));
  const auto statement = QV_TRY(extended(sql, {}));
  const auto messages = joinedMessages({PostgresFrontend::query("BEGIN READ WRITE").span(), statement.span()});
  PostgresRowIntake discard;
  discard.keep = 0;
  discard.drainBytes = PostgresRowIntake::unbounded;
  const auto segments = QV_TRY(run(messages.span(), 2, {{1, discard}}, session, stop));
  for (const auto& segment : segments) {
    if (!segment.error) continue;
    (void)rollback(session, stop);
    return std::unexpected(failure(*segment.error));
  }
  if (!segments[1].commandTag) {
    QV_TRY_VOID(rollback(session, stop));
    return std::unexpected(Case::failed{"the server did not report the result"});
  }
  auto [command, count] = commandTag(*segments[1].commandTag);
  if (!isChangeCommand(command)) {
    QV_TRY_VOID(rollback(session, stop));
    return std::unexpected(Case::rejected{domain::DatabaseRejection::notAChange});
  }
  const auto committed = QV_TRY(run(PostgresFrontend::query("COMMIT").span(), 1, {}, session, stop));
  if (committed[0].error) return std::unexpected(failure(*committed[0].error));
  return domain::DatabaseChange{std::move(command), count, detail::elapsedSince(started)};
}

}  // namespace qv::databases
