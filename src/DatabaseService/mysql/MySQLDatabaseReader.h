// Reads of a MySQL or MariaDB database for a device on a signed-in, read-only session: the schema with
// row counts, a page of a table, a page of a free read-only query, and one changing statement in a
// transaction of its own that commits only when the server answered with a change. Device values travel
// as hexadecimal literals, names in backticks. Blocking, on the caller's session.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "DatabaseService/mysql/MySQLSession.h"
#include "contracts/DatabaseContractsLimits.h"
#include "domain/ResourceDatabase.h"

namespace qv::databases {

class MySQLDatabaseReader {
 public:
  template <typename T>
  using Result = std::expected<T, domain::DatabaseError>;

  explicit MySQLDatabaseReader(contracts::DatabaseReaderLimits limits) : limits_(limits) {}

  const contracts::DatabaseReaderLimits& limits() const { return limits_; }

  Result<domain::DatabaseSchema> schema(MySQLSession& session, std::stop_token stop = {}) const;
  Result<domain::DatabasePage> rows(const domain::DatabaseRowsQuery& query, MySQLSession& session,
                                    std::stop_token stop = {}) const;
  Result<domain::DatabasePage> query(std::string_view sql, std::int64_t limit, std::int64_t offset,
                                     MySQLSession& session, std::stop_token stop = {}) const;
  Result<domain::DatabaseChange> execute(std::string_view sql, MySQLSession& session,
                                         std::stop_token stop = {}) const;

  // One statement before the statement time plus a grace; a time-out carries statementTime.
  Result<MySQLResult> run(std::string_view statement, const PostgresRowIntake& intake, MySQLSession& session,
                          std::stop_token stop = {}) const;
  domain::DatabaseError failure(const MySQLServerError& error) const;

  // The catalogue of the session's database, or of one table in it.
  static std::string catalogueStatement(const std::optional<std::string>& table = std::nullopt);
  // Objects in catalogue order from the catalogue's rows, one row per column.
  static std::vector<domain::DatabaseObject> objects(const std::vector<std::vector<domain::DatabaseValue>>& rows);
  // The name between backticks, each backtick inside doubled.
  static std::string quoted(std::string_view name);
  // A value as an SQL literal: texts as _utf8mb4 X'..', blobs as X'..', non-finite reals as NULL.
  static std::string literal(const std::optional<domain::DatabaseValue>& value);
  static std::string textLiteral(std::string_view bytes);
  // The count of one table bounded to `budget` on the server, in each engine's own form.
  static std::string countStatement(const domain::DatabaseObject& object, std::chrono::nanoseconds budget,
                                    bool mariaDB);
  // The statement that sets (or restores) the session's statement time.
  static std::string statementTimeStatement(std::chrono::nanoseconds time, bool mariaDB);
  // columnNotFound for an unknown filter or sort column (filters first); failed for a limit that cannot
  // be read one row beyond.
  static Result<std::string> rowsStatement(const domain::DatabaseRowsQuery& query,
                                           const domain::DatabaseObject& object);
  // The command a change is named by: the statement's first word, or CHANGE.
  static std::string command(std::string_view sql);

 private:
  PostgresRowIntake pageIntake(std::int64_t skip, std::int64_t keep) const;
  // Takes the result's rows.
  Result<domain::DatabasePage> page(MySQLResult& result, std::chrono::steady_clock::time_point started) const;
  Result<void> countRows(std::vector<domain::DatabaseObject>& objects, MySQLSession& session,
                         std::stop_token stop) const;

  contracts::DatabaseReaderLimits limits_;
};

}  // namespace qv::databases
