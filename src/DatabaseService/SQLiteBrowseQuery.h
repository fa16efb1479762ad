// The one SELECT with which a device pages through a SQLite table or view: filters, search, sort and
// paging, with every name resolved against the object's columns and every value bound.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "domain/ResourceDatabase.h"

namespace qv::databases {

struct BrowseStatement {
  std::string sql;
  // Bound to the "?" placeholders from index 1 in order; the last two are the limit plus one and the
  // offset, so the reader fetches one row more than the page to learn whether another page follows.
  std::vector<domain::DatabaseValue> parameters;
  friend bool operator==(const BrowseStatement&, const BrowseStatement&) = default;
};

struct SQLiteBrowseQuery {
  SQLiteBrowseQuery() = delete;

  // The terms that close every ORDER BY of the object: a rowid alias the table does not shadow, else its
  // primary key in key order; nothing for views and virtual tables.
  static std::vector<std::string> defaultOrder(const domain::DatabaseObject& object);
  static std::expected<std::vector<std::string>, domain::DatabaseError> orderTerms(
      const std::optional<domain::DatabaseSort>& sort, const domain::DatabaseObject& object);
  static std::expected<BrowseStatement, domain::DatabaseError> make(const domain::DatabaseRowsQuery& query,
                                                                    const domain::DatabaseObject& object);
};

}  // namespace qv::databases
