// Schema, table pages and query pages of SQLite files under the page limits.
#include "DatabaseService/SQLiteReader.h"

#include "DatabaseService/SQLiteFixture.h"

namespace qv::databases::test {
namespace {

using namespace std::chrono_literals;
using contracts::DatabaseLimits;
using domain::DatabaseError;
using domain::DatabaseStop;
using domain::DatabaseValue;
namespace ErrorCase = domain::DatabaseErrorCase;
namespace Case = domain::DatabaseValueCase;

class SQLiteReaderTest : public SQLiteTest {
 protected:
  void SetUp() override {
    file_ = path("shop.db");
    execute(
        file_,
        "CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT 'anon', note TEXT, data BLOB);"
        "CREATE TABLE \"odd\"\"name\"(v);"
        "CREATE TABLE pairs(a INT, b INT, c TEXT, PRIMARY KEY (b, a)) WITHOUT ROWID;"
        "CREATE TABLE shadow(rowid TEXT, x INT);"
        "CREATE VIEW adults AS SELECT * FROM users;"
        "CREATE INDEX users_name ON users(name);"
        "INSERT INTO \"odd\"\"name\" VALUES (1), (2);"
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 10)"
        " INSERT INTO users(name, note) SELECT 'user' || x, NULL FROM c;"
        "INSERT INTO pairs VALUES (2, 1, 'x'), (1, 1, 'y'), (1, 0, 'z');"
        "INSERT INTO shadow VALUES ('b', 1), ('a', 2);");
  }
  domain::DatabaseRowsQuery page(std::string table, std::int64_t limit, std::int64_t offset = 0) {
    return domain::DatabaseRowsQuery::make(std::move(table), std::nullopt, {}, std::nullopt, offset, limit,
                                           std::nullopt);
  }

  SQLiteReader reader_{DatabaseLimits::pageReader};
  std::filesystem::path file_;
};

TEST_F(SQLiteReaderTest, SchemaListsTablesThenViewsWithColumnsAndCounts) {
  auto schema = reader_.schema(file_, freshFlag());
  ASSERT_TRUE(schema);
  std::vector<std::string> names;
  for (const auto& object : schema->objects) names.push_back(object.name);
  EXPECT_EQ(names, (std::vector<std::string>{"odd\"name", "pairs", "shadow", "users", "adults"}));
  EXPECT_EQ(schema->objects[0].rowCount, 2);
  EXPECT_TRUE(schema->objects[1].withoutRowID);
  EXPECT_EQ(schema->objects[3].rowCount, 10);
  EXPECT_EQ(schema->objects[4].kind, domain::DatabaseObjectKind::view);
  EXPECT_EQ(schema->objects[4].rowCount, std::nullopt);
  const auto& name = schema->objects[3].columns[1];
  EXPECT_EQ(name, (domain::DatabaseColumn{"name", "TEXT", true, 0, "'anon'"}));
  EXPECT_EQ(schema->objects[3].columns[0].primaryKeyPosition, 1);
  EXPECT_EQ(schema->journalMode, "delete");
  EXPECT_GT(schema->fileSize.value_or(0), 0);
  EXPECT_FALSE(schema->editable);
}

TEST_F(SQLiteReaderTest, DatabaseWithOnlyInternalTablesListsNothing) {
  execute(path("empty.db"), "CREATE TABLE t(a INTEGER PRIMARY KEY AUTOINCREMENT); DROP TABLE t;");
  auto schema = reader_.schema(path("empty.db"), freshFlag());
  ASSERT_TRUE(schema);
  EXPECT_TRUE(schema->objects.empty());
}

TEST_F(SQLiteReaderTest, PagesStopAtTheRowLimit) {
  struct Case {
    std::int64_t limit, offset;
    std::size_t rows;
    bool hasMore;
  };
  const Case cases[] = {
      {10, 0, 10, false}, {9, 0, 9, true}, {0, 0, 0, true}, {5, 8, 2, false}, {5, 50, 0, false}};
  for (const auto& c : cases) {
    auto result = reader_.rows(file_, page("Users", c.limit, c.offset), freshFlag());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->rows.size(), c.rows) << c.limit << "/" << c.offset;
    EXPECT_EQ(result->hasMore, c.hasMore) << c.limit << "/" << c.offset;
    EXPECT_EQ(result->stoppedBy, c.hasMore ? std::optional(DatabaseStop::rows) : std::nullopt);
    EXPECT_EQ(result->columns.size(), 4u);
  }
}

TEST_F(SQLiteReaderTest, PagesOrderByKeyOrUnshadowedRowid) {
  auto pairs = reader_.rows(file_, page("pairs", 10), freshFlag());
  ASSERT_TRUE(pairs);
  std::vector<DatabaseValue> third;
  for (const auto& row : pairs->rows) third.push_back(row[2]);
  EXPECT_EQ(third,
            (std::vector<DatabaseValue>{Case::text{"z", {}}, Case::text{"y", {}}, Case::text{"x", {}}}));

  auto shadow = reader_.rows(file_, page("shadow", 10), freshFlag());
  ASSERT_TRUE(shadow);
  EXPECT_EQ(shadow->rows[0][0], DatabaseValue(Case::text{"b", {}}));

  auto search = reader_.rows(
      file_,
      domain::DatabaseRowsQuery::make("users", {}, {}, domain::DatabaseSort{"id", true}, 0, 3, "user1"),
      freshFlag());
  ASSERT_TRUE(search);
  ASSERT_EQ(search->rows.size(), 2u);
  EXPECT_EQ(search->rows[0][1], DatabaseValue(Case::text{"user10", {}}));

  EXPECT_EQ(reader_.rows(file_, page("nothing", 1), freshFlag()).error(),
            DatabaseError{ErrorCase::objectNotFound{"nothing"}});
}

TEST_F(SQLiteReaderTest, LongTextsAndBlobsAreCutToTheirLimits) {
  execute(file_,
          "UPDATE users SET note = printf('%.5000c', 'a'), data = randomblob(100) WHERE id = 1;"
          "UPDATE users SET note = printf('%.4096c', 'b'), data = x'' WHERE id = 2;"
          // 4095 ASCII bytes, then a two-byte character across the cut.
          "UPDATE users SET note = printf('%.4095c', 'c') || 'é' WHERE id = 3;");
  auto result = reader_.query("SELECT note, data FROM users ORDER BY id LIMIT 3", file_, 10, 0, freshFlag());
  ASSERT_TRUE(result);
  const auto& rows = result->rows;
  EXPECT_EQ(rows[0][0], DatabaseValue(Case::text{std::string(4096, 'a'), 5000}));
  EXPECT_EQ(std::get<Case::blob>(rows[0][1]).prefix.size(), 64u);
  EXPECT_EQ(std::get<Case::blob>(rows[0][1]).byteCount, 100);
  EXPECT_EQ(rows[1][0], DatabaseValue(Case::text{std::string(4096, 'b'), std::nullopt}));
  EXPECT_EQ(rows[1][1], DatabaseValue(Case::blob{{}, 0}));
  EXPECT_EQ(rows[2][0], DatabaseValue(Case::text{std::string(4095, 'c'), 4097}));
}

TEST_F(SQLiteReaderTest, QueryLimitsOffsetsAndTextLength) {
  const std::string all = "SELECT id FROM users";
  EXPECT_EQ(reader_.query(all, file_, 0, 0, freshFlag())->rows.size(), 1u);
  EXPECT_EQ(reader_.query(all, file_, -3, 0, freshFlag())->rows.size(), 1u);
  auto past = reader_.query(all, file_, 5, 20, freshFlag());
  ASSERT_TRUE(past);
  EXPECT_TRUE(past->rows.empty());
  EXPECT_FALSE(past->hasMore);
  EXPECT_EQ(past->columns.size(), 1u);

  execute(file_,
          "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 600)"
          " INSERT INTO users(name) SELECT 'bulk' FROM c;");
  auto capped = reader_.query(all, file_, 10000, 0, freshFlag());
  EXPECT_EQ(capped->rows.size(), 500u);
  EXPECT_EQ(capped->stoppedBy, DatabaseStop::rows);

  std::string exact = "SELECT 1" + std::string(65536 - 8, ' ');
  EXPECT_TRUE(reader_.query(exact, file_, 1, 0, freshFlag()));
  EXPECT_EQ(reader_.query(exact + " ", file_, 1, 0, freshFlag()).error(),
            DatabaseError{ErrorCase::rejected{domain::DatabaseRejection::tooLong}});
}

TEST_F(SQLiteReaderTest, ByteBudgetKeepsTheFirstRowWhateverItsSize) {
  auto limits = DatabaseLimits::pageReader;
  limits.responseBytes = 100;
  SQLiteReader small(limits);
  auto result = small.query("SELECT printf('%.500c', 'x') UNION ALL SELECT 'y'", file_, 10, 0, freshFlag());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->rows.size(), 1u);
  EXPECT_TRUE(result->hasMore);
  EXPECT_EQ(result->stoppedBy, DatabaseStop::bytes);
  const std::vector<DatabaseValue> row{Case::integer{1}, Case::null{}};
  EXPECT_EQ(estimatedRowBytes(row), 74);
}

TEST_F(SQLiteReaderTest, RunawayQueryTimesOut) {
  auto limits = DatabaseLimits::pageReader;
  limits.statementTime = 300ms;
  SQLiteReader quick(limits);
  EXPECT_EQ(quick
                .query("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT max(x) FROM c",
                       file_, 1, 0, freshFlag())
                .error(),
            DatabaseError{ErrorCase::timedOut{300ms}});
}

}  // namespace
}  // namespace qv::databases::test
