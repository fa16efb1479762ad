// Reads of a SQLite file for a device: its schema, a page of a table, a page of a read-only query.
// Each call opens its own guarded connection and works under time, row and size limits; blocking.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "DatabaseService/CancellationFlag.h"
#include "DatabaseService/SQLiteConnection.h"
#include "contracts/DatabaseContractsLimits.h"
#include "domain/ResourceDatabase.h"

namespace qv::databases {

// The estimated encoded size of a row: what a page's byte budget counts (held bytes only).
std::int64_t estimatedRowBytes(std::span<const domain::DatabaseValue> row);

class SQLiteReader {
 public:
  explicit SQLiteReader(contracts::DatabaseReaderLimits limits) : limits_(limits) {}

  const contracts::DatabaseReaderLimits& limits() const { return limits_; }

  // Tables and views with their columns, and the row counts of as many tables as the counting budget
  // allows; never editable (the caller decides that).
  DatabaseExpected<domain::DatabaseSchema> schema(const std::filesystem::path& file,
                                                  std::shared_ptr<CancellationFlag> cancellation) const;
  DatabaseExpected<domain::DatabasePage> rows(const std::filesystem::path& file,
                                              const domain::DatabaseRowsQuery& query,
                                              std::shared_ptr<CancellationFlag> cancellation) const;
  // The limit is brought into 1...maximumRows; a text above queryTextBytes is tooLong.
  DatabaseExpected<domain::DatabasePage> query(std::string_view sql, const std::filesystem::path& file,
                                               std::int64_t limit, std::int64_t offset,
                                               std::shared_ptr<CancellationFlag> cancellation) const;

  // Tables then views, each by name without regard to case; SQLite's own objects left out.
  static DatabaseExpected<std::vector<domain::DatabaseObject>> objects(SQLiteConnection& connection);
  static DatabaseExpected<std::vector<domain::DatabaseColumn>> columns(std::string_view object,
                                                                       SQLiteConnection& connection);
  static DatabaseExpected<std::int64_t> rowCount(std::string_view object, SQLiteConnection& connection);
  // The exact name first, then one without regard to case; objectNotFound.
  static DatabaseExpected<domain::DatabaseObject> object(std::string_view name, SQLiteConnection& connection);

 private:
  DatabaseExpected<domain::DatabasePage> readPage(SQLiteConnection& connection, SQLiteStatement& statement,
                                                  std::vector<domain::DatabaseResultColumn> columns,
                                                  std::int64_t rowLimit,
                                                  std::chrono::steady_clock::time_point started) const;

  contracts::DatabaseReaderLimits limits_;
};

}  // namespace qv::databases
