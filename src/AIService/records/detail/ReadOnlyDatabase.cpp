// Read-only looks into the SQLite databases tools write while they run.
#include "AIService/records/detail/ReadOnlyDatabase.h"

#include <sqlite3.h>

#include <string>
#include <system_error>

namespace qv::ai::detail {

namespace {

std::shared_ptr<ReadOnlyDatabase> opened(const std::filesystem::path& file, const std::string& name, int flags) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return nullptr;
  sqlite3* handle = nullptr;
  const int result = sqlite3_open_v2(name.c_str(), &handle, SQLITE_OPEN_READONLY | flags, nullptr);
  if (result != SQLITE_OK) {
    sqlite3_close_v2(handle);
    return nullptr;
  }
  sqlite3_busy_timeout(handle, 500);
  return std::make_shared<ReadOnlyDatabase>(handle);
}

// A URI's path with "%", "?" and "#" escaped, so that a name holding them still names this file.
std::string uriPath(const std::string& path) {
  std::string escaped;
  for (char character : path) {
    if (character == '%') escaped += "%25";
    else if (character == '?') escaped += "%3F";
    else if (character == '#') escaped += "%23";
    else escaped += character;
  }
  return escaped;
}

}  // namespace

std::shared_ptr<ReadOnlyDatabase> ReadOnlyDatabase::open(const std::filesystem::path& file) {
  return opened(file, file.string(), 0);
}

std::shared_ptr<ReadOnlyDatabase> ReadOnlyDatabase::openImmutable(const std::filesystem::path& file) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(file, error);
  if (error) return nullptr;
  // "file://" with an empty authority: a path beginning "//" is not read as a host.
  return opened(file, "file://" + uriPath(absolute.string()) + "?immutable=1", SQLITE_OPEN_URI);
}

ReadOnlyDatabase::~ReadOnlyDatabase() { sqlite3_close_v2(handle_); }

std::unique_ptr<ReadOnlyStatement> ReadOnlyDatabase::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK ||
      statement == nullptr) {
    sqlite3_finalize(statement);
    return nullptr;
  }
  return std::make_unique<ReadOnlyStatement>(statement, shared_from_this());
}

ReadOnlyStatement::~ReadOnlyStatement() { sqlite3_finalize(handle_); }

bool ReadOnlyStatement::bindText(int parameter, std::string_view text) {
  return sqlite3_bind_text64(handle_, parameter, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
}

bool ReadOnlyStatement::bindInteger(int parameter, std::int64_t value) {
  return sqlite3_bind_int64(handle_, parameter, value) == SQLITE_OK;
}

bool ReadOnlyStatement::step() { return sqlite3_step(handle_) == SQLITE_ROW; }

std::optional<std::string> ReadOnlyStatement::text(int column) const {
  if (sqlite3_column_type(handle_, column) == SQLITE_NULL) return std::nullopt;
  const auto* bytes = sqlite3_column_text(handle_, column);
  const int size = sqlite3_column_bytes(handle_, column);
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

std::optional<std::int64_t> ReadOnlyStatement::integer(int column) const {
  if (sqlite3_column_type(handle_, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(handle_, column);
}

std::optional<std::string> ReadOnlyStatement::blob(int column) const {
  if (sqlite3_column_type(handle_, column) == SQLITE_NULL) return std::nullopt;
  const auto* bytes = sqlite3_column_blob(handle_, column);
  const int size = sqlite3_column_bytes(handle_, column);
  return std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

}  // namespace qv::ai::detail
