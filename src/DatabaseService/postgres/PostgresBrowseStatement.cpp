// The browse statement of a PostgreSQL table page.
#include "DatabaseService/postgres/PostgresBrowseStatement.h"

#include <algorithm>
#include <limits>

#include "DatabaseService/DatabaseSQL.h"
#include "DatabaseService/detail/ServerPages.h"
#include "core/Error.h"

namespace qv::databases {

using domain::DatabaseError;
using domain::DatabaseFilterRelation;
using domain::DatabaseValue;

namespace {

constexpr std::string_view escapeClause = " ESCAPE '\\'";

// The text form of a filter's value; none for an absent or NULL value.
std::optional<std::string> valueText(const std::optional<DatabaseValue>& value) {
  if (!value) return std::nullopt;
  return DatabaseSQL::serverText(*value);
}

std::string pattern(std::string_view text) {
  return "%" + DatabaseSQL::likeEscaped(text) + "%";
}

}  // namespace

std::string PostgresBrowseStatement::qualifiedName(const domain::DatabaseObject& object) {
  if (!object.namespace_) return DatabaseSQL::quoted(object.name);
  return DatabaseSQL::quoted(*object.namespace_) + "." + DatabaseSQL::quoted(object.name);
}

std::expected<std::vector<std::string>, DatabaseError> PostgresBrowseStatement::orderTerms(
    const std::optional<domain::DatabaseSort>& sort, const domain::DatabaseObject& object) {
  std::vector<std::string> terms;
  if (sort) {
    auto column = QV_TRY(DatabaseSQL::quotedColumn(sort->column, object));
    terms.push_back(column + (sort->descending ? " DESC" : " ASC"));
  }
  const auto keys = detail::keyColumns(object);
  for (const auto* key : keys) terms.push_back(DatabaseSQL::quoted(key->name));
  if (keys.empty() && object.kind == domain::DatabaseObjectKind::table) terms.emplace_back("ctid");
  return terms;
}

std::string PostgresBrowseStatement::placeholder(std::optional<std::string> value,
                                                 std::vector<std::optional<std::string>>& parameters) {
  parameters.push_back(std::move(value));
  return "$" + std::to_string(parameters.size());
}

std::expected<PostgresStatement, DatabaseError> PostgresBrowseStatement::make(
    const domain::DatabaseRowsQuery& query, const domain::DatabaseObject& object) {
  std::vector<std::string> terms;
  std::vector<std::optional<std::string>> parameters;
  for (const auto& filter : query.filters) {
    const std::string column = QV_TRY(DatabaseSQL::quotedColumn(filter.column, object));
    switch (filter.relation) {
      case DatabaseFilterRelation::equals:
        if (auto text = valueText(filter.value)) {
          terms.push_back(column + " = " + placeholder(std::move(text), parameters));
        } else {
          terms.push_back(column + " IS NULL");
        }
        break;
      case DatabaseFilterRelation::notEquals:
        terms.push_back(column + " IS DISTINCT FROM " + placeholder(valueText(filter.value), parameters));
        break;
      case DatabaseFilterRelation::contains:
        terms.push_back("CAST(" + column + " AS text) ILIKE " +
                        placeholder(pattern(valueText(filter.value).value_or("")), parameters) +
                        std::string(escapeClause));
        break;
      case DatabaseFilterRelation::less:
        terms.push_back(column + " < " + placeholder(valueText(filter.value), parameters));
        break;
      case DatabaseFilterRelation::greater:
        terms.push_back(column + " > " + placeholder(valueText(filter.value), parameters));
        break;
      case DatabaseFilterRelation::isNull:
        terms.push_back(column + " IS NULL");
        break;
      case DatabaseFilterRelation::isNotNull:
        terms.push_back(column + " IS NOT NULL");
        break;
    }
  }
  if (query.search && !object.columns.empty()) {
    const auto searched = placeholder(pattern(*query.search), parameters);
    std::vector<std::string> alternatives;
    for (const auto& column : object.columns) {
      alternatives.push_back("CAST(" + DatabaseSQL::quoted(column.name) + " AS text) ILIKE " + searched +
                             std::string(escapeClause));
    }
    terms.push_back("(" + DatabaseSQL::joined(alternatives, " OR ") + ")");
  }

  std::string sql = "SELECT * FROM " + qualifiedName(object);
  if (!terms.empty()) sql += " WHERE " + DatabaseSQL::joined(terms, " AND ");
  const auto order = QV_TRY(orderTerms(query.sort, object));
  if (!order.empty()) sql += " ORDER BY " + DatabaseSQL::joined(order, ", ");
  if (query.limit == std::numeric_limits<std::int64_t>::max())
    return std::unexpected(domain::DatabaseErrorCase::failed{"the page limit is out of range"});
  sql += " LIMIT " + placeholder(std::to_string(query.limit + 1), parameters);
  sql += " OFFSET " + placeholder(std::to_string(query.offset), parameters);
  return PostgresStatement{std::move(sql), std::move(parameters)};
}

}  // namespace qv::databases
