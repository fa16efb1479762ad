// Reads of a PostgreSQL database for a device on a signed-in session: the schema with row counts, a page
// of a table, a page of a free read-only query, and one changing statement. Reads run in a read-only
// transaction they roll back; a change commits only when the server reports a change. Blocking, on the
// caller's session, which an operation needs to itself from its first exchange to its last.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DatabaseService/postgres/PostgresSession.h"
#include "contracts/DatabaseContractsLimits.h"
#include "domain/ResourceDatabase.h"

namespace qv::databases {

class PostgresReader {
 public:
  template <typename T>
  using Result = std::expected<T, domain::DatabaseError>;

  explicit PostgresReader(contracts::DatabaseReaderLimits limits) : limits_(limits) {}

  const contracts::DatabaseReaderLimits& limits() const { return limits_; }

  Result<domain::DatabaseSchema> schema(PostgresSession& session, std::stop_token stop = {}) const;
  Result<domain::DatabasePage> rows(const domain::DatabaseRowsQuery& query, PostgresSession& session,
                                    std::stop_token stop = {}) const;
  Result<domain::DatabasePage> query(std::string_view sql, std::int64_t limit, std::int64_t offset,
                                     PostgresSession& session, std::stop_token stop = {}) const;
  Result<domain::DatabaseChange> execute(std::string_view sql, PostgresSession& session,
                                         std::stop_token stop = {}) const;

  // One batch of messages, read until `count` segments are complete; a time-out carries statementTime.
  Result<std::vector<PostgresSegment>> run(std::span<const std::uint8_t> messages, int count,
                                           const std::map<int, PostgresRowIntake>& intakes,
                                           PostgresSession& session, std::stop_token stop = {}) const;
  Result<void> rollback(PostgresSession& session, std::stop_token stop = {}) const;
  // Takes the segment's rows.
  Result<domain::DatabasePage> page(PostgresSegment& segment, std::chrono::steady_clock::time_point started) const;
  domain::DatabaseError failure(const PostgresServerError& error) const;

  // Objects in catalogue order from the rows of the catalogue query, one row per column.
  static std::vector<domain::DatabaseObject> objects(
      const std::vector<std::vector<domain::DatabaseValue>>& catalogue);
  // The command word and the count its tag ends with ("INSERT 0 5" is INSERT and 5).
  static std::pair<std::string, std::optional<std::int64_t>> commandTag(std::string_view tag);
  // The catalogue query and its one-table form ($1 the name, $2 the namespace or NULL).
  static const std::string& catalogueQuery();
  static const std::string& tableQuery();
  // "BEGIN READ ONLY", with the statement time set for the transaction when it is not the sessions'.
  std::string openingText() const;
  // The row limit Execute sends for a page of `keep` rows after `skip`: one beyond, at most Int32's.
  static std::int32_t executeRowLimit(std::int64_t keep, std::int64_t skip);

 private:
  PostgresRowIntake pageIntake(std::int64_t skip, std::int64_t keep) const;
  Result<void> countRows(std::vector<domain::DatabaseObject>& objects, PostgresSession& session,
                         std::stop_token stop) const;

  contracts::DatabaseReaderLimits limits_;
};

}  // namespace qv::databases
