// The two authoriser policies of SQLite connections opened for devices.
#include "DatabaseService/SQLitePolicy.h"

#include <sqlite3.h>

#include "core/Text.h"

namespace qv::databases {
namespace {

std::string lowered(std::optional<std::string_view> text) {
  return text ? qv::text::lower(*text) : std::string();
}

}  // namespace

const std::set<std::string, std::less<>>& SQLitePolicy::allowedPragmas() {
  static const std::set<std::string, std::less<>> names{"table_info", "table_xinfo", "index_list",
                                                        "index_info", "index_xinfo", "foreign_key_list"};
  return names;
}

const std::set<std::string, std::less<>>& SQLitePolicy::deniedFunctions() {
  static const std::set<std::string, std::less<>> names{"load_extension", "readfile", "writefile", "edit",
                                                        "fts3_tokenizer"};
  return names;
}

std::optional<domain::DatabaseRejection> SQLitePolicy::readerDecision(
    std::int32_t action, std::optional<std::string_view> first, std::optional<std::string_view> second) {
  using domain::DatabaseRejection;
  switch (action) {
    case SQLITE_PRAGMA:
      if (allowedPragmas().contains(lowered(first))) return std::nullopt;
      return DatabaseRejection::pragma;
    case SQLITE_READ:
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
      return std::nullopt;
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      return DatabaseRejection::otherFile;
    case SQLITE_FUNCTION:
      if (deniedFunctions().contains(lowered(second))) return DatabaseRejection::otherFile;
      return std::nullopt;
    default:
      return DatabaseRejection::writes;
  }
}

WriterDecision SQLitePolicy::writerDecision(std::int32_t action, std::optional<std::string_view> first,
                                            std::optional<std::string_view> second,
                                            std::optional<std::string_view> trigger, std::string_view table,
                                            std::string_view column) {
  switch (action) {
    case SQLITE_READ:
    case SQLITE_SELECT:
    case SQLITE_TRANSACTION:
      return {true, false};
    case SQLITE_UPDATE:
      if (trigger) return {false, true};
      if (first && second && qv::text::lower(*first) == qv::text::lower(table) &&
          qv::text::lower(*second) == qv::text::lower(column)) {
        return {true, false};
      }
      return {false, false};
    case SQLITE_INSERT:
    case SQLITE_DELETE:
      return {false, trigger.has_value()};
    case SQLITE_FUNCTION:
      return {!deniedFunctions().contains(lowered(second)), false};
    default:
      return {false, false};
  }
}

}  // namespace qv::databases
