// The browse statement of a table page.
#include "DatabaseService/SQLiteBrowseQuery.h"

#include <algorithm>
#include <set>

#include "DatabaseService/DatabaseSQL.h"
#include "core/Error.h"
#include "core/Text.h"

namespace qv::databases {

using domain::DatabaseError;
using domain::DatabaseFilterRelation;
using domain::DatabaseValue;
namespace Case = domain::DatabaseValueCase;

namespace {

constexpr std::string_view rowidAliases[] = {"rowid", "_rowid_", "oid"};

DatabaseValue orNull(const std::optional<DatabaseValue>& value) {
  return value ? *value : DatabaseValue{};
}

DatabaseValue pattern(std::string_view text) {
  return DatabaseValue{Case::text{"%" + DatabaseSQL::likeEscaped(text) + "%", std::nullopt}};
}

}  // namespace

std::vector<std::string> SQLiteBrowseQuery::defaultOrder(const domain::DatabaseObject& object) {
  if (object.kind != domain::DatabaseObjectKind::table) return {};
  if (!object.withoutRowID) {
    std::set<std::string> names;
    for (const auto& column : object.columns) names.insert(qv::text::lower(column.name));
    for (std::string_view alias : rowidAliases) {
      if (!names.contains(std::string(alias))) return {std::string(alias)};
    }
  }
  std::vector<const domain::DatabaseColumn*> keys;
  for (const auto& column : object.columns) {
    if (column.primaryKeyPosition > 0) keys.push_back(&column);
  }
  std::stable_sort(keys.begin(), keys.end(), [](const auto* a, const auto* b) {
    return a->primaryKeyPosition < b->primaryKeyPosition;
  });
  std::vector<std::string> terms;
  for (const auto* key : keys) terms.push_back(DatabaseSQL::quoted(key->name));
  return terms;
}

std::expected<std::vector<std::string>, DatabaseError> SQLiteBrowseQuery::orderTerms(
    const std::optional<domain::DatabaseSort>& sort, const domain::DatabaseObject& object) {
  std::vector<std::string> terms;
  if (sort) {
    auto column = QV_TRY(DatabaseSQL::quotedColumn(sort->column, object));
    terms.push_back(column + (sort->descending ? " DESC" : " ASC"));
  }
  for (auto& term : defaultOrder(object)) terms.push_back(std::move(term));
  return terms;
}

std::expected<BrowseStatement, DatabaseError> SQLiteBrowseQuery::make(const domain::DatabaseRowsQuery& query,
                                                                      const domain::DatabaseObject& object) {
  std::vector<std::string> conditions;
  std::vector<DatabaseValue> parameters;
  for (const auto& filter : query.filters) {
    const std::string column = QV_TRY(DatabaseSQL::quotedColumn(filter.column, object));
    switch (filter.relation) {
      case DatabaseFilterRelation::equals:
        if (!filter.value || std::holds_alternative<Case::null>(*filter.value)) {
          conditions.push_back(column + " IS NULL");
        } else {
          conditions.push_back(column + " = ?");
          parameters.push_back(*filter.value);
        }
        break;
      case DatabaseFilterRelation::notEquals:
        conditions.push_back(column + " IS NOT ?");
        parameters.push_back(orNull(filter.value));
        break;
      case DatabaseFilterRelation::contains:
        conditions.push_back(column + " LIKE ? ESCAPE '\\'");
        parameters.push_back(pattern(DatabaseSQL::likeText(filter.value)));
        break;
      case DatabaseFilterRelation::less:
        conditions.push_back(column + " < ?");
        parameters.push_back(orNull(filter.value));
        break;
      case DatabaseFilterRelation::greater:
        conditions.push_back(column + " > ?");
        parameters.push_back(orNull(filter.value));
        break;
      case DatabaseFilterRelation::isNull:
        conditions.push_back(column + " IS NULL");
        break;
      case DatabaseFilterRelation::isNotNull:
        conditions.push_back(column + " IS NOT NULL");
        break;
    }
  }
  if (query.search && !object.columns.empty()) {
    std::vector<std::string> terms;
    for (const auto& column : object.columns) {
      terms.push_back("CAST(" + DatabaseSQL::quoted(column.name) + " AS TEXT) LIKE ? ESCAPE '\\'");
      parameters.push_back(pattern(*query.search));
    }
    conditions.push_back("(" + DatabaseSQL::joined(terms, " OR ") + ")");
  }

  std::string sql = "SELECT * FROM " + DatabaseSQL::quoted(object.name);
  if (!conditions.empty()) sql += " WHERE " + DatabaseSQL::joined(conditions, " AND ");
  const auto order = QV_TRY(orderTerms(query.sort, object));
  if (!order.empty()) sql += " ORDER BY " + DatabaseSQL::joined(order, ", ");
  sql += " LIMIT ? OFFSET ?";
  parameters.emplace_back(std::in_place_type<Case::integer>, query.limit + 1);
  parameters.emplace_back(std::in_place_type<Case::integer>, query.offset);
  return BrowseStatement{std::move(sql), std::move(parameters)};
}

}  // namespace qv::databases
