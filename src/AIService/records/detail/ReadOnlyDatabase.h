// A tool's SQLite database opened read-only for one look: never created or written, waiting at most
// 500 ms for the tool's lock, closed with its last statement.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace qv::ai::detail {

class ReadOnlyStatement;

class ReadOnlyDatabase : public std::enable_shared_from_this<ReadOnlyDatabase> {
 public:
  // None when no file is there or it does not open.
  static std::shared_ptr<ReadOnlyDatabase> open(const std::filesystem::path& file);
  // The file as one that cannot change while open: no locks and no journal, for a database whose lock
  // or shared-memory files cannot be used.
  static std::shared_ptr<ReadOnlyDatabase> openImmutable(const std::filesystem::path& file);
  explicit ReadOnlyDatabase(sqlite3* handle) : handle_(handle) {}
  ReadOnlyDatabase(const ReadOnlyDatabase&) = delete;
  ReadOnlyDatabase& operator=(const ReadOnlyDatabase&) = delete;
  ~ReadOnlyDatabase();

  // None when it does not prepare (a database of another layout).
  std::unique_ptr<ReadOnlyStatement> prepare(std::string_view sql);

 private:
  sqlite3* handle_;
};

class ReadOnlyStatement {
 public:
  ReadOnlyStatement(sqlite3_stmt* handle, std::shared_ptr<ReadOnlyDatabase> database)
      : handle_(handle), database_(std::move(database)) {}
  ReadOnlyStatement(const ReadOnlyStatement&) = delete;
  ReadOnlyStatement& operator=(const ReadOnlyStatement&) = delete;
  ~ReadOnlyStatement();

  bool bindText(int parameter, std::string_view text);
  bool bindInteger(int parameter, std::int64_t value);
  // True with a row; false when done or failed.
  bool step();
  // None for NULL.
  std::optional<std::string> text(int column) const;
  std::optional<std::int64_t> integer(int column) const;
  // The column's bytes, also for text; none for NULL.
  std::optional<std::string> blob(int column) const;

 private:
  sqlite3_stmt* handle_;
  std::shared_ptr<ReadOnlyDatabase> database_;
};

}  // namespace qv::ai::detail
