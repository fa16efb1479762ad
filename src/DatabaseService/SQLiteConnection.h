// A SQLite file opened read-only for one operation of a device, under a guard: an authoriser that
// refuses everything but reading, a deadline and a cancellation flag checked while statements run,
// one statement per text and no attached files. Also the header check and the result-code mapping
// the cell writer shares.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "DatabaseService/CancellationFlag.h"
#include "core/Time.h"
#include "domain/ResourceDatabase.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qv::databases {

template <class T>
using DatabaseExpected = std::expected<T, domain::DatabaseError>;

struct SQLiteFileHeader {
  SQLiteFileHeader() = delete;

  // Reads at most the first 100 bytes: notFound when nothing is there, unreadable (14) when the file
  // exists but cannot be opened, notADatabase for a short file or another magic. True when the header
  // says write-ahead logging.
  static DatabaseExpected<bool> check(const std::filesystem::path& file);
};

// "file:", the percent-encoded absolute path and the query ("mode=ro", ...); none for an empty path.
std::optional<std::string> sqliteFileURI(const std::filesystem::path& file, std::string_view query);

// How a SQLite result code reads as a database failure, decided by its low byte.
domain::DatabaseError sqliteFailure(int code, std::optional<std::string> message);

// Binds the values to parameters 1...n of the statement: texts with their byte length (a NUL inside is
// kept), blobs with theirs (an empty blob is a zero-length blob, not NULL). The first failing result.
std::optional<int> bindValues(sqlite3_stmt* statement, std::span<const domain::DatabaseValue> values);

// Column 0... of the current row, texts cut to `textLimit` bytes on a character boundary and blobs to
// `blobLimit` bytes, both keeping the full byte count.
domain::DatabaseValue columnValue(sqlite3_stmt* statement, int column, std::int64_t textLimit,
                                  std::int64_t blobLimit);

// Column `column` of the current row as text; the empty text for NULL.
std::string columnText(sqlite3_stmt* statement, int column);

class SQLiteConnection;

// A prepared statement; it keeps its connection open and finalises itself when released.
class SQLiteStatement {
 public:
  SQLiteStatement(sqlite3_stmt* handle, std::shared_ptr<SQLiteConnection> connection);
  SQLiteStatement(const SQLiteStatement&) = delete;
  SQLiteStatement& operator=(const SQLiteStatement&) = delete;
  ~SQLiteStatement();

  sqlite3_stmt* handle() const { return handle_; }
  DatabaseExpected<void> bind(std::span<const domain::DatabaseValue> values);
  std::vector<domain::DatabaseResultColumn> resultColumns() const;
  // SQLITE_ROW (true) or SQLITE_DONE (false); any other result as the connection's failure.
  DatabaseExpected<bool> step();

 private:
  sqlite3_stmt* handle_;
  std::shared_ptr<SQLiteConnection> connection_;
};

class SQLiteConnection : public std::enable_shared_from_this<SQLiteConnection> {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // Checks the header, opens the file and proves it readable; a write-ahead-logged file that cannot
  // be opened read-only (its folder is not writable) is opened again as a snapshot of the main file.
  // The deadline starts now and covers everything done on the connection.
  static DatabaseExpected<std::shared_ptr<SQLiteConnection>> open(
      const std::filesystem::path& file, qv::Duration statementTime,
      std::shared_ptr<CancellationFlag> cancellation);
  // The open itself, without header check or probe.
  static DatabaseExpected<std::shared_ptr<SQLiteConnection>> openRaw(
      const std::filesystem::path& file, bool immutable, Instant deadline, qv::Duration limit,
      std::shared_ptr<CancellationFlag> cancellation);
  SQLiteConnection(const SQLiteConnection&) = delete;
  SQLiteConnection& operator=(const SQLiteConnection&) = delete;
  ~SQLiteConnection();

  // Refuses an empty text, a second statement and anything but reading; the first refusal of the
  // authoriser is the one reported.
  DatabaseExpected<std::unique_ptr<SQLiteStatement>> prepare(std::string_view sql);
  DatabaseExpected<void> probe();
  domain::DatabaseError failure(int code) const;

  sqlite3* handle() const { return handle_; }
  domain::DatabaseReadMode readMode() const { return readMode_; }
  const std::string& journalMode() const { return journalMode_; }
  qv::Duration limit() const;
  Instant deadline() const;
  // A new deadline; a stop at the old one is forgotten.
  void setDeadline(Instant deadline);

  struct Guard;

 private:
  SQLiteConnection(sqlite3* handle, domain::DatabaseReadMode readMode, std::unique_ptr<Guard> guard);
  bool hasFurtherStatement(const char* tail);

  sqlite3* handle_;
  domain::DatabaseReadMode readMode_;
  std::string journalMode_ = "delete";
  std::unique_ptr<Guard> guard_;
  // The raw result behind the last failure, for the open's snapshot decision.
  mutable int lastFailureCode_ = 0;
};

}  // namespace qv::databases
