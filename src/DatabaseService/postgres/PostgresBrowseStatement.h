// The one SELECT with which a device pages through a PostgreSQL table or view: filters, search, sort and
// paging. Names come from the catalogue and are quoted; every value from the device is a text parameter
// the server types.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "domain/ResourceDatabase.h"

namespace qv::databases {

struct PostgresStatement {
  std::string sql;
  // In placeholder order ($1 first); none is sent as NULL.
  std::vector<std::optional<std::string>> parameters;
  friend bool operator==(const PostgresStatement&, const PostgresStatement&) = default;
};

struct PostgresBrowseStatement {
  PostgresBrowseStatement() = delete;

  // The quoted namespace and name, or the quoted name alone.
  static std::string qualifiedName(const domain::DatabaseObject& object);
  // The sort column, then the primary key in key order, else "ctid" for a table; views without a key
  // add nothing.
  static std::expected<std::vector<std::string>, domain::DatabaseError> orderTerms(
      const std::optional<domain::DatabaseSort>& sort, const domain::DatabaseObject& object);
  // Appends the parameter and returns its placeholder.
  static std::string placeholder(std::optional<std::string> value,
                                 std::vector<std::optional<std::string>>& parameters);
  // columnNotFound for an unknown filter or sort column (filters first); failed for a limit that cannot
  // be read one row beyond.
  static std::expected<PostgresStatement, domain::DatabaseError> make(const domain::DatabaseRowsQuery& query,
                                                                      const domain::DatabaseObject& object);
};

}  // namespace qv::databases
