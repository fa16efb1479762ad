// What the authoriser of each kind of SQLite connection lets through: the read-only policy of reading
// connections and the one-cell policy of the cell writer. Pure functions of SQLite's authoriser action.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "domain/ResourceDatabase.h"

namespace qv::databases {

struct WriterDecision {
  bool allow = false;
  // The refused action is a write a trigger or view would have made.
  bool sideEffect = false;
  friend bool operator==(const WriterDecision&, const WriterDecision&) = default;
};

struct SQLitePolicy {
  SQLitePolicy() = delete;

  // Lower-case pragma names a reading connection may run.
  static const std::set<std::string, std::less<>>& allowedPragmas();
  // Lower-case function names no connection may call: they reach other files or the extension loader.
  static const std::set<std::string, std::less<>>& deniedFunctions();

  // None allows the action; otherwise the refusal the device is told. `first` and `second` are the
  // authoriser's two texts, absent when SQLite passes none.
  static std::optional<domain::DatabaseRejection> readerDecision(std::int32_t action,
                                                                 std::optional<std::string_view> first,
                                                                 std::optional<std::string_view> second);

  // Allows the transaction statements, reads and the one UPDATE of the target cell; `trigger` names
  // the trigger or view that causes the action, absent for the statement's own actions.
  static WriterDecision writerDecision(std::int32_t action, std::optional<std::string_view> first,
                                       std::optional<std::string_view> second,
                                       std::optional<std::string_view> trigger, std::string_view table,
                                       std::string_view column);
};

}  // namespace qv::databases
