// One-cell edits of SQLite tables: compare and swap, target and key checks, trigger writes refused
// with the file unchanged, and the ledger of repeated requests.
#include "DatabaseService/SQLiteCellWriter.h"

#include <sys/stat.h>
#include <asio/io_context.hpp>

#include "DatabaseService/CellEditLedger.h"
#include "DatabaseService/SQLiteFixture.h"
#include "support/Harness.h"

namespace qv::databases::test {
namespace {

using domain::DatabaseCellUpdate;
using domain::DatabaseEditRejection;
using domain::DatabaseError;
using domain::DatabaseKeyValue;
using domain::DatabaseRowKey;
using domain::DatabaseValue;
namespace ErrorCase = domain::DatabaseErrorCase;
namespace Case = domain::DatabaseValueCase;
namespace KeyCase = domain::DatabaseRowKeyCase;

DatabaseValue text(std::string value) {
  return Case::text{std::move(value), std::nullopt};
}
DatabaseRowKey rowid(std::int64_t value) {
  return KeyCase::rowid{value};
}
DatabaseRowKey columns(std::vector<DatabaseKeyValue> values) {
  return KeyCase::columns{std::move(values)};
}
DatabaseError rejectedEdit(DatabaseEditRejection reason) {
  return ErrorCase::editRejected{reason};
}

class SQLiteCellWriterTest : public SQLiteTest {
 protected:
  void SetUp() override {
    file_ = path("shop.db");
    execute(file_,
            "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT, price, data BLOB);"
            "INSERT INTO items VALUES (1, 'pen', 1.5, x'00'), (2, 'ink', 3, NULL);"
            "CREATE TABLE pairs(a INT, b INT, v TEXT, PRIMARY KEY (a, b)) WITHOUT ROWID;"
            "INSERT INTO pairs VALUES (1, 1, 'one'), (1, 2, 'two');"
            "CREATE TABLE loose(x INT);"
            "INSERT INTO loose VALUES (1);"
            "CREATE TABLE own(rowid INT, v TEXT);"
            "INSERT INTO own VALUES (7, 'seven');"
            "CREATE TABLE log(entry TEXT);"
            "CREATE TABLE watched(id INTEGER PRIMARY KEY, v TEXT);"
            "INSERT INTO watched VALUES (1, 'a');"
            "CREATE TRIGGER audit AFTER UPDATE ON watched BEGIN INSERT INTO log VALUES (new.v); END;"
            "CREATE TABLE reading(id INTEGER PRIMARY KEY, v TEXT);"
            "INSERT INTO reading VALUES (1, 'a');"
            "CREATE TRIGGER peek AFTER UPDATE ON reading BEGIN SELECT count(*) FROM log; END;"
            "CREATE VIEW cheap AS SELECT * FROM items;");
  }
  DatabaseExpected<DatabaseValue> write(std::string table, DatabaseRowKey key, std::string column,
                                        DatabaseValue previous, DatabaseValue value) {
    return writer_.write(DatabaseCellUpdate{std::move(table), std::move(key), std::move(column),
                                            std::move(previous), std::move(value)},
                         file_);
  }

  SQLiteCellWriter writer_;
  std::filesystem::path file_;
};

TEST_F(SQLiteCellWriterTest, ChangesTheCellWhenItStillHoldsThePreviousValue) {
  EXPECT_EQ(write("ITEMS", rowid(1), "Name", text("pen"), text("quill")), text("quill"));
  EXPECT_EQ(write("items", rowid(2), "price", Case::integer{3}, Case::real{3.25}),
            DatabaseValue(Case::real{3.25}));
  // The same value again still updates one row.
  EXPECT_EQ(write("items", rowid(2), "price", Case::real{3.25}, Case::real{3.25}),
            DatabaseValue(Case::real{3.25}));
  EXPECT_EQ(write("items", rowid(1), "name", text("quill"), Case::null{}), DatabaseValue(Case::null{}));
  // A NUL inside a text is stored, not cut there.
  const std::string withNul("a\0b", 3);
  EXPECT_EQ(write("items", rowid(2), "name", text("ink"), text(withNul)), text(withNul));
  EXPECT_EQ(write("pairs", columns({{"B", Case::integer{2}}, {"a", Case::integer{1}}}), "v", text("two"),
                  text("2")),
            text("2"));
  // A declared column named rowid is what "rowid = ?" compares.
  EXPECT_EQ(write("own", rowid(7), "v", text("seven"), text("7")), text("7"));
}

TEST_F(SQLiteCellWriterTest, RefusesWithTheReasonAndLeavesTheFileUnchanged) {
  const std::string before = readBytes(file_);
  struct Row {
    std::string name;
    DatabaseExpected<DatabaseValue> result;
    DatabaseError expected;
  };
  const Row rows[] = {
      {"stale previous", write("items", rowid(1), "name", text("cup"), text("x")),
       ErrorCase::valueChanged{text("pen")}},
      {"real for integer", write("items", rowid(2), "price", Case::real{3}, text("x")),
       ErrorCase::valueChanged{Case::integer{3}}},
      {"no row", write("items", rowid(9), "name", text("pen"), text("x")), ErrorCase::rowNotFound{}},
      {"no table", write("nothing", rowid(1), "name", text("pen"), text("x")),
       ErrorCase::objectNotFound{"nothing"}},
      {"view", write("cheap", rowid(1), "name", text("pen"), text("x")),
       rejectedEdit(DatabaseEditRejection::notATable)},
      {"no column", write("items", rowid(1), "colour", text("pen"), text("x")),
       ErrorCase::columnNotFound{"colour"}},
      {"blob previous", write("items", rowid(1), "data", Case::blob{qv::Bytes{0}, 1}, text("x")),
       rejectedEdit(DatabaseEditRejection::valueNotEditable)},
      {"cut text", write("items", rowid(1), "name", text("pen"), Case::text{"x", 9000}),
       rejectedEdit(DatabaseEditRejection::valueNotEditable)},
      {"rowid without rowid", write("pairs", rowid(1), "v", text("one"), text("x")),
       rejectedEdit(DatabaseEditRejection::keyMismatch)},
      {"key column missing", write("pairs", columns({{"a", Case::integer{1}}}), "v", text("one"), text("x")),
       rejectedEdit(DatabaseEditRejection::keyMismatch)},
      {"extra key column",
       write("pairs", columns({{"a", Case::integer{1}}, {"b", Case::integer{1}}, {"v", text("one")}}), "v",
             text("one"), text("x")),
       rejectedEdit(DatabaseEditRejection::keyMismatch)},
      {"key column twice",
       write("pairs", columns({{"a", Case::integer{1}}, {"A", Case::integer{1}}}), "v", text("one"),
             text("x")),
       rejectedEdit(DatabaseEditRejection::keyMismatch)},
      {"no declared key",
       write("loose", columns({{"x", Case::integer{1}}}), "x", Case::integer{1}, Case::integer{2}),
       rejectedEdit(DatabaseEditRejection::keyMismatch)},
      {"trigger writes", write("watched", rowid(1), "v", text("a"), text("b")),
       rejectedEdit(DatabaseEditRejection::sideEffects)},
  };
  for (const auto& row : rows) {
    ASSERT_FALSE(row.result) << row.name;
    EXPECT_EQ(row.result.error(), row.expected) << row.name;
  }
  EXPECT_EQ(readBytes(file_), before);
  // A trigger that only reads does not stop the edit.
  EXPECT_EQ(write("reading", rowid(1), "v", text("a"), text("b")), text("b"));
}

TEST_F(SQLiteCellWriterTest, LongTextReadBackIsCutOnACharacterBoundary) {
  const std::string longText = std::string(4095, 'x') + "é" + std::string(5903, 'y');
  auto written = write("items", rowid(1), "name", text("pen"), text(longText));
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, DatabaseValue(Case::text{std::string(4095, 'x'), 10000}));
}

TEST_F(SQLiteCellWriterTest, MissingOrForeignFilesFailBeforeAnyWrite) {
  writeBytes(path("notes.db"), "plain text, long enough to hold a header of twenty bytes");
  EXPECT_EQ(writer_.write({"t", rowid(1), "c", Case::blob{}, text("x")}, path("missing.db")).error(),
            rejectedEdit(DatabaseEditRejection::valueNotEditable));
  EXPECT_EQ(writer_.write({"t", rowid(1), "c", text("a"), text("x")}, path("missing.db")).error(),
            DatabaseError{ErrorCase::notFound{}});
  EXPECT_EQ(writer_.write({"t", rowid(1), "c", text("a"), text("x")}, path("notes.db")).error(),
            DatabaseError{ErrorCase::notADatabase{}});
}

TEST_F(SQLiteCellWriterTest, FileTheUserCannotWriteIsReadOnly) {
  if (::geteuid() == 0) {
    EXPECT_EQ(runWithoutRoot("SQLiteCellWriterTest.FileTheUserCannotWriteIsReadOnly"), 0);
    return;
  }
  ::chmod(file_.c_str(), 0444);
  EXPECT_EQ(write("items", rowid(1), "name", text("pen"), text("x")).error(),
            DatabaseError{ErrorCase::readOnly{}});
}

class CellEditLedgerTest : public ::testing::Test {
 protected:
  CellEditRequest request(std::string device, std::int64_t row, std::string value) {
    return {std::move(device), key_, "work:shop.db",
            DatabaseCellUpdate{"items", rowid(row), "name", text("pen"), text(std::move(value))}};
  }
  // True when the ledger lets the caller write.
  bool writes(const CellEditRequest& edit) {
    return !concurrency::testing::runToEnd(context_, ledger_.claim(edit)).has_value();
  }
  std::optional<DatabaseValue> remembered(const CellEditRequest& edit) {
    auto outcome = concurrency::testing::runToEnd(context_, ledger_.claim(edit));
    if (!outcome || !*outcome) return std::nullopt;
    return **outcome;
  }

  asio::io_context context_;
  std::chrono::steady_clock::time_point now_{};
  CellEditLedger ledger_{[this] { return now_; }};
  qv::Uuid key_ = qv::Uuid::random();
};

TEST_F(CellEditLedgerTest, OnlyARepeatOfTheSameRequestGetsTheRememberedValue) {
  const auto first = request("phone", 1, "quill");
  EXPECT_TRUE(writes(first));
  ledger_.finish(first, text("quill"));
  EXPECT_EQ(remembered(first), text("quill"));
  // The same key for another row, another value or from another device is a new edit.
  EXPECT_TRUE(writes(request("phone", 2, "quill")));
  EXPECT_TRUE(writes(request("phone", 1, "cup")));
  EXPECT_TRUE(writes(request("tablet", 1, "quill")));
  // After the retention the repeat is written again.
  now_ += CellEditLedger::retention;
  EXPECT_TRUE(writes(first));
}

TEST_F(CellEditLedgerTest, RepeatArrivingDuringTheWriteWaitsForItsOutcome) {
  const auto edit = request("phone", 1, "quill");
  EXPECT_TRUE(writes(edit));
  auto repeat = concurrency::testing::start(context_, ledger_.claim(edit));
  concurrency::testing::drain(context_);
  EXPECT_FALSE(repeat->done());
  const CellEditLedger::Outcome failed = std::unexpected(DatabaseError{ErrorCase::busy{}});
  ledger_.finish(edit, failed);
  concurrency::testing::drain(context_);
  ASSERT_TRUE(repeat->done());
  auto outcome = repeat->take();
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error(), failed.error());
  // A failure is not remembered.
  EXPECT_TRUE(writes(edit));
}

TEST_F(CellEditLedgerTest, AClaimDroppedUnfinishedAnswersItsWaitersAsInterrupted) {
  auto ledger = std::make_shared<CellEditLedger>();
  const auto edit = request("phone", 1, "quill");
  ASSERT_FALSE(concurrency::testing::runToEnd(context_, ledger->claim(edit)));
  auto claim = std::make_unique<CellEditLedger::Claim>(ledger, edit);
  auto repeat = concurrency::testing::start(context_, ledger->claim(edit));
  concurrency::testing::drain(context_);
  EXPECT_FALSE(repeat->done());
  claim.reset();
  concurrency::testing::drain(context_);
  ASSERT_TRUE(repeat->done());
  auto outcome = repeat->take();
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error(), DatabaseError{ErrorCase::failed{"interrupted"}});
  // The next repeat writes instead of waiting for a write nobody finishes.
  EXPECT_FALSE(concurrency::testing::runToEnd(context_, ledger->claim(edit)));
}

}  // namespace
}  // namespace qv::databases::test
