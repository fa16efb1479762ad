// The two authoriser policies and the cancellation flag.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "DatabaseService/CancellationFlag.h"
#include "DatabaseService/SQLitePolicy.h"

namespace qv::databases {
namespace {

using domain::DatabaseRejection;

TEST(SQLitePolicyTest, ReaderAllowsReadingAndNamesEachRefusal) {
  struct Case {
    int action;
    std::optional<std::string_view> first, second;
    std::optional<DatabaseRejection> expected;
  };
  const Case cases[] = {
      {SQLITE_PRAGMA, "TABLE_INFO", std::nullopt, std::nullopt},
      {SQLITE_PRAGMA, "user_version", std::nullopt, DatabaseRejection::pragma},
      {SQLITE_PRAGMA, std::nullopt, std::nullopt, DatabaseRejection::pragma},
      {SQLITE_READ, "t", "a", std::nullopt},
      {SQLITE_SELECT, std::nullopt, std::nullopt, std::nullopt},
      {SQLITE_RECURSIVE, std::nullopt, std::nullopt, std::nullopt},
      {SQLITE_ATTACH, "other.db", std::nullopt, DatabaseRejection::otherFile},
      {SQLITE_DETACH, "other", std::nullopt, DatabaseRejection::otherFile},
      {SQLITE_FUNCTION, std::nullopt, "Load_Extension", DatabaseRejection::otherFile},
      {SQLITE_FUNCTION, std::nullopt, "writefile", DatabaseRejection::otherFile},
      {SQLITE_FUNCTION, std::nullopt, "upper", std::nullopt},
      {SQLITE_TRANSACTION, "BEGIN", std::nullopt, DatabaseRejection::writes},
      {SQLITE_SAVEPOINT, "BEGIN", "s", DatabaseRejection::writes},
      {SQLITE_UPDATE, "t", "a", DatabaseRejection::writes},
      {SQLITE_INSERT, "t", std::nullopt, DatabaseRejection::writes},
      {SQLITE_ANALYZE, "t", std::nullopt, DatabaseRejection::writes},
      {SQLITE_REINDEX, "i", std::nullopt, DatabaseRejection::writes},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SQLitePolicy::readerDecision(c.action, c.first, c.second), c.expected)
        << c.action << " " << c.first.value_or("-") << " " << c.second.value_or("-");
  }
}

TEST(SQLitePolicyTest, WriterAllowsOnlyTheTargetUpdateAndFlagsTriggerWrites) {
  struct Case {
    int action;
    std::optional<std::string_view> first, second, trigger;
    WriterDecision expected;
  };
  const Case cases[] = {
      {SQLITE_TRANSACTION, "BEGIN", std::nullopt, std::nullopt, {true, false}},
      {SQLITE_READ, "items", "price", std::nullopt, {true, false}},
      {SQLITE_SELECT, std::nullopt, std::nullopt, std::nullopt, {true, false}},
      {SQLITE_UPDATE, "ITEMS", "Price", std::nullopt, {true, false}},
      {SQLITE_UPDATE, "items", "name", std::nullopt, {false, false}},
      {SQLITE_UPDATE, "other", "price", std::nullopt, {false, false}},
      {SQLITE_UPDATE, std::nullopt, std::nullopt, std::nullopt, {false, false}},
      {SQLITE_UPDATE, "items", "price", "audit", {false, true}},
      {SQLITE_INSERT, "log", std::nullopt, "audit", {false, true}},
      {SQLITE_DELETE, "log", std::nullopt, "audit", {false, true}},
      {SQLITE_INSERT, "log", std::nullopt, std::nullopt, {false, false}},
      {SQLITE_FUNCTION, std::nullopt, "LOAD_EXTENSION", std::nullopt, {false, false}},
      {SQLITE_FUNCTION, std::nullopt, "abs", std::nullopt, {true, false}},
      {SQLITE_SAVEPOINT, "BEGIN", "s", std::nullopt, {false, false}},
      {SQLITE_PRAGMA, "table_info", std::nullopt, std::nullopt, {false, false}},
      {SQLITE_ATTACH, "x", std::nullopt, std::nullopt, {false, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SQLitePolicy::writerDecision(c.action, c.first, c.second, c.trigger, "items", "price"),
              c.expected)
        << c.action << " " << c.first.value_or("-") << " " << c.second.value_or("-");
  }
}

TEST(CancellationFlagTest, StaysSetOnceCancelled) {
  CancellationFlag flag;
  EXPECT_FALSE(flag.isCancelled());
  flag.cancel();
  flag.cancel();
  EXPECT_TRUE(flag.isCancelled());
  EXPECT_TRUE(flag.isCancelled());
}

}  // namespace
}  // namespace qv::databases
