// Changes one cell of a SQLite table for a device: the file opened for writing for this edit only,
// the target checked to be an ordinary table with the named column and a key that names one row by
// the table's own key, the cell compared with what the device last saw, and exactly that cell
// changed inside an immediate transaction whose every other effect, trigger writes included, an
// authoriser refuses. Blocking.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "DatabaseService/SQLiteConnection.h"
#include "core/Time.h"
#include "domain/ResourceDatabase.h"

namespace qv::databases {

// The row and cell an edit changes, with names as the database stores them.
struct EditTarget {
  std::string table;
  std::string column;
  // Selects the row, with one "?" per key value.
  std::string condition;
  std::vector<domain::DatabaseValue> keyValues;
  friend bool operator==(const EditTarget&, const EditTarget&) = default;
};

struct SQLiteCellWriter {
  // How long the writer waits for a lock another connection holds.
  qv::Duration busyTimeout = std::chrono::seconds(2);
  // The value returned to the device is cut like a page's cells.
  std::int64_t textCellBytes = 4096;
  std::int64_t blobPrefixBytes = 64;

  // The value the cell holds afterwards. After any failure the file is as it was.
  DatabaseExpected<domain::DatabaseValue> write(const domain::DatabaseCellUpdate& update,
                                                const std::filesystem::path& file) const;
};

}  // namespace qv::databases
