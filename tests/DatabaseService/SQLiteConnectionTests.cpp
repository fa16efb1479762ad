// The guarded read-only connection: header check, open modes, the one-statement rule, refusals,
// deadline and cancellation, and the mapping of SQLite's result codes.
#include <sqlite3.h>
#include <sys/stat.h>

#include "DatabaseService/SQLiteConnection.h"
#include "DatabaseService/SQLiteFixture.h"

namespace qv::databases::test {
namespace {

using namespace std::chrono_literals;
using domain::DatabaseError;
using domain::DatabaseRejection;
namespace ErrorCase = domain::DatabaseErrorCase;

const std::string magic("SQLite format 3\0", 16);

class SQLiteConnectionTest : public SQLiteTest {
 protected:
  std::filesystem::path plainDatabase() {
    auto file = path("plain.db");
    if (!std::filesystem::exists(file))
      execute(file, "CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT); INSERT INTO t(b) VALUES ('x'), ('y');");
    return file;
  }
  DatabaseExpected<std::shared_ptr<SQLiteConnection>> open(const std::filesystem::path& file,
                                                           qv::Duration time = 5s) {
    return SQLiteConnection::open(file, time, flag_);
  }
  std::optional<DatabaseError> prepareError(const std::string& sql) {
    auto connection = open(plainDatabase());
    EXPECT_TRUE(connection);
    auto statement = (*connection)->prepare(sql);
    if (statement) return std::nullopt;
    return statement.error();
  }

  std::shared_ptr<CancellationFlag> flag_ = freshFlag();
};

TEST_F(SQLiteConnectionTest, HeaderCheckRefusesWhatIsNotADatabase) {
  writeBytes(path("empty.db"), "");
  writeBytes(path("short.db"), magic + "abc");
  writeBytes(path("text.db"), std::string(200, 'x'));
  EXPECT_EQ(SQLiteFileHeader::check(path("empty.db")).error(), DatabaseError{ErrorCase::notADatabase{}});
  EXPECT_EQ(SQLiteFileHeader::check(path("short.db")).error(), DatabaseError{ErrorCase::notADatabase{}});
  EXPECT_EQ(SQLiteFileHeader::check(path("text.db")).error(), DatabaseError{ErrorCase::notADatabase{}});
  EXPECT_EQ(SQLiteFileHeader::check(path("missing.db")).error(), DatabaseError{ErrorCase::notFound{}});
  EXPECT_EQ(SQLiteFileHeader::check(plainDatabase()), false);
}

TEST_F(SQLiteConnectionTest, OpensRollbackAndWriteAheadFilesLive) {
  auto plain = open(plainDatabase());
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)->readMode(), domain::DatabaseReadMode::live);
  EXPECT_EQ((*plain)->journalMode(), "delete");

  execute(path("wal.db"), "PRAGMA journal_mode=WAL; CREATE TABLE t(a);");
  auto wal = open(path("wal.db"));
  ASSERT_TRUE(wal);
  EXPECT_EQ((*wal)->readMode(), domain::DatabaseReadMode::live);
  EXPECT_EQ((*wal)->journalMode(), "wal");
}

TEST_F(SQLiteConnectionTest, WriteAheadFileInAReadOnlyFolderOpensAsSnapshot) {
  if (::geteuid() == 0) {
    EXPECT_EQ(runWithoutRoot("SQLiteConnectionTest.WriteAheadFileInAReadOnlyFolderOpensAsSnapshot"), 0);
    return;
  }
  std::filesystem::create_directories(path("sealed"));
  const auto file = path("sealed/wal.db");
  execute(file, "PRAGMA journal_mode=WAL; CREATE TABLE t(a); INSERT INTO t VALUES (1);");
  ::chmod(path("sealed").c_str(), 0555);
  auto connection = open(file);
  ::chmod(path("sealed").c_str(), 0755);
  ASSERT_TRUE(connection) << connection.error().index();
  EXPECT_EQ((*connection)->readMode(), domain::DatabaseReadMode::snapshot);
  EXPECT_EQ((*connection)->journalMode(), "wal");
}

TEST_F(SQLiteConnectionTest, AcceptsOneStatementAndRefusesEverythingElse) {
  struct Case {
    std::string sql;
    std::optional<DatabaseError> expected;
  };
  const Case cases[] = {
      {"SELECT * FROM t;;  ; ", std::nullopt},
      {"SELECT * FROM t; -- done", std::nullopt},
      {"PRAGMA table_info(t)", std::nullopt},
      {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5) SELECT x FROM c",
       std::nullopt},
      {"SELECT 1; SELECT 2", ErrorCase::rejected{DatabaseRejection::multipleStatements}},
      {"SELECT 1; DELETE FROM t", ErrorCase::rejected{DatabaseRejection::multipleStatements}},
      {"SELECT 1; not sql at all", ErrorCase::rejected{DatabaseRejection::multipleStatements}},
      {"", ErrorCase::failed{"the query is empty"}},
      {"/* only a comment */", ErrorCase::failed{"the query is empty"}},
      {"INSERT INTO t(b) VALUES ('z')", ErrorCase::rejected{DatabaseRejection::writes}},
      {"UPDATE t SET b = 'z'", ErrorCase::rejected{DatabaseRejection::writes}},
      {"DELETE FROM t", ErrorCase::rejected{DatabaseRejection::writes}},
      {"WITH x AS (SELECT 1) DELETE FROM t", ErrorCase::rejected{DatabaseRejection::writes}},
      {"ATTACH 'other.db' AS other", ErrorCase::rejected{DatabaseRejection::otherFile}},
      {"SELECT load_extension('x')", ErrorCase::rejected{DatabaseRejection::otherFile}},
      {"PRAGMA writable_schema = 1", ErrorCase::rejected{DatabaseRejection::pragma}},
      {"PRAGMA user_version = 7", ErrorCase::rejected{DatabaseRejection::pragma}},
      {"BEGIN", ErrorCase::rejected{DatabaseRejection::writes}},
      {"SAVEPOINT s", ErrorCase::rejected{DatabaseRejection::writes}},
      {"ANALYZE", ErrorCase::rejected{DatabaseRejection::writes}},
  };
  for (const auto& c : cases) EXPECT_EQ(prepareError(c.sql), c.expected) << c.sql;
}

TEST_F(SQLiteConnectionTest, RunawayStatementStopsAtTheDeadlineOrWhenCancelled) {
  const std::string runaway =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";
  auto connection = open(plainDatabase(), 200ms);
  ASSERT_TRUE(connection);
  auto statement = (*connection)->prepare(runaway);
  ASSERT_TRUE(statement);
  EXPECT_EQ((*statement)->step().error(), DatabaseError{ErrorCase::timedOut{200ms}});

  // The flag is looked at first: a cancelled statement is interrupted even past its deadline.
  flag_->cancel();
  auto late = open(plainDatabase(), 1ns);
  ASSERT_TRUE(late);
  auto cancelled = (*late)->prepare(runaway);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ((*cancelled)->step().error(), DatabaseError{ErrorCase::failed{"interrupted"}});
}

TEST_F(SQLiteConnectionTest, ResultCodesAreClassifiedByTheirLowByte) {
  EXPECT_EQ(sqliteFailure(SQLITE_BUSY_SNAPSHOT, std::nullopt), DatabaseError{ErrorCase::busy{}});
  EXPECT_EQ(sqliteFailure(SQLITE_LOCKED, std::nullopt), DatabaseError{ErrorCase::busy{}});
  EXPECT_EQ(sqliteFailure(SQLITE_CONSTRAINT_UNIQUE, "UNIQUE failed"),
            DatabaseError{ErrorCase::failed{"UNIQUE failed"}});
  EXPECT_EQ(sqliteFailure(SQLITE_ERROR, std::nullopt), DatabaseError{ErrorCase::failed{""}});
  EXPECT_EQ(sqliteFailure(SQLITE_READONLY, std::nullopt),
            DatabaseError{ErrorCase::rejected{DatabaseRejection::writes}});
  EXPECT_EQ(sqliteFailure(SQLITE_NOTADB, std::nullopt), DatabaseError{ErrorCase::notADatabase{}});
  EXPECT_EQ(sqliteFailure(SQLITE_IOERR_SHORT_READ, std::nullopt),
            DatabaseError{ErrorCase::unreadable{SQLITE_IOERR_SHORT_READ}});
}

TEST_F(SQLiteConnectionTest, BindsEmptyBlobsAndTextsWithInnerNul) {
  auto connection = open(plainDatabase());
  ASSERT_TRUE(connection);
  auto statement = (*connection)->prepare("SELECT typeof(?), length(?), length(CAST(? AS BLOB))");
  ASSERT_TRUE(statement);
  const std::vector<domain::DatabaseValue> values{
      domain::DatabaseValueCase::blob{},
      domain::DatabaseValueCase::blob{},
      domain::DatabaseValueCase::text{std::string("a\0b", 3), 9000},
  };
  ASSERT_TRUE((*statement)->bind(values));
  ASSERT_EQ((*statement)->step(), true);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text((*statement)->handle(), 0)), "blob");
  EXPECT_EQ(sqlite3_column_int64((*statement)->handle(), 1), 0);
  EXPECT_EQ(sqlite3_column_int64((*statement)->handle(), 2), 3);
}

TEST_F(SQLiteConnectionTest, FileNameNeedingPercentEncodingOpens) {
  const auto file = path("a b?c#d%.db");
  execute(file, "CREATE TABLE t(a)");
  EXPECT_TRUE(open(file));
  EXPECT_EQ(sqliteFileURI("/x/a b?.db", "mode=ro"), "file:/x/a%20b%3F.db?mode=ro");
}

}  // namespace
}  // namespace qv::databases::test
