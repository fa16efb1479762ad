// MySQL reads and changes: the statements the reader writes, and every operation against a real MariaDB
// server, including the read-only statements it must refuse and the changes it must not leave behind.
#include "DatabaseService/mysql/MySQLDatabaseReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <limits>
#include <thread>

#include "support/MariaDBServer.h"

namespace qv::databases {
namespace {

namespace Case = domain::DatabaseErrorCase;
namespace Value = domain::DatabaseValueCase;
using domain::DatabaseFilterRelation;
using domain::DatabaseRejection;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

domain::DatabaseColumn column(std::string name, std::int64_t key = 0) {
  domain::DatabaseColumn made;
  made.name = std::move(name);
  made.primaryKeyPosition = key;
  return made;
}

domain::DatabaseRowsQuery request(std::vector<domain::DatabaseFilter> filters = {},
                                  std::optional<domain::DatabaseSort> sort = std::nullopt,
                                  std::optional<std::string> search = std::nullopt) {
  return domain::DatabaseRowsQuery::make("t", std::nullopt, std::move(filters), std::move(sort), 100, 50,
                                         std::move(search));
}

TEST(MySQLDatabaseReaderTest, BrowseStatementsQuoteNamesAndWriteValuesAsHex) {
  const domain::DatabaseObject keyed{"t`x", std::nullopt, domain::DatabaseObjectKind::table,
                                     {column("b", 2), column("Name"), column("a", 1)}, false, std::nullopt};
  const std::optional<domain::DatabaseValue> abc = Value::text{"abc", std::nullopt};
  const struct {
    domain::DatabaseRowsQuery query;
    std::string sql;
  } cases[] = {
      {request(), "SELECT * FROM `t``x` ORDER BY `a`, `b` LIMIT 51 OFFSET 100"},
      {request({{"NAME", DatabaseFilterRelation::equals, Value::null{}},
                {"name", DatabaseFilterRelation::equals, std::nullopt},
                {"name", DatabaseFilterRelation::notEquals, abc},
                {"name", DatabaseFilterRelation::equals, Value::text{"", std::nullopt}},
                {"name", DatabaseFilterRelation::less, Value::real{std::nan("")}},
                {"name", DatabaseFilterRelation::greater, Value::integer{-4}},
                {"name", DatabaseFilterRelation::equals, Value::blob{qv::Bytes{0xAB, 0x01}, 9}},
                {"name", DatabaseFilterRelation::isNotNull, std::nullopt}},
               domain::DatabaseSort{"name", true}),
       "SELECT * FROM `t``x` WHERE `Name` IS NULL AND `Name` IS NULL AND NOT (`Name` <=> _utf8mb4 X'616263') AND "
       "`Name` = '' AND `Name` < NULL AND `Name` > -4 AND `Name` = X'AB01' AND `Name` IS NOT NULL "
       "ORDER BY `Name` DESC, `a`, `b` LIMIT 51 OFFSET 100"},
      {request({{"a", DatabaseFilterRelation::contains, Value::text{"50%_off", std::nullopt}}}),
       "SELECT * FROM `t``x` WHERE CAST(`a` AS CHAR) LIKE _utf8mb4 X'2535305C255C5F6F666625' ESCAPE _utf8mb4 X'5C' "
       "ORDER BY `a`, `b` LIMIT 51 OFFSET 100"},
      {request({}, std::nullopt, "é"),
       "SELECT * FROM `t``x` WHERE (CAST(`b` AS CHAR) LIKE _utf8mb4 X'25C3A925' ESCAPE _utf8mb4 X'5C' OR "
       "CAST(`Name` AS CHAR) LIKE _utf8mb4 X'25C3A925' ESCAPE _utf8mb4 X'5C' OR "
       "CAST(`a` AS CHAR) LIKE _utf8mb4 X'25C3A925' ESCAPE _utf8mb4 X'5C') ORDER BY `a`, `b` LIMIT 51 OFFSET 100"},
  };
  for (const auto& c : cases) EXPECT_EQ(MySQLDatabaseReader::rowsStatement(c.query, keyed), c.sql);

  EXPECT_EQ(MySQLDatabaseReader::rowsStatement(request({{"gone", DatabaseFilterRelation::isNull, std::nullopt}},
                                                       domain::DatabaseSort{"alsoGone", false}),
                                               keyed)
                .error(),
            domain::DatabaseError(Case::columnNotFound{"gone"}));
  EXPECT_EQ(MySQLDatabaseReader::literal(Value::real{1e300 * 1e300}), "NULL");
  EXPECT_EQ(MySQLDatabaseReader::literal(Value::real{2.5}), "2.5");

  const domain::DatabaseObject tick{"a`b", std::nullopt, domain::DatabaseObjectKind::table, {}, false, std::nullopt};
  EXPECT_EQ(MySQLDatabaseReader::countStatement(tick, 999'900us, false),
            "SELECT /*+ MAX_EXECUTION_TIME(999) */ COUNT(*) FROM `a``b`");
  EXPECT_EQ(MySQLDatabaseReader::countStatement(tick, 250ms, true),
            "SET STATEMENT max_statement_time = 0.250 FOR SELECT COUNT(*) FROM `a``b`");
  EXPECT_EQ(MySQLDatabaseReader::statementTimeStatement(30s, false), "SET SESSION max_execution_time = 30000");
  EXPECT_EQ(MySQLDatabaseReader::statementTimeStatement(5s, true), "SET SESSION max_statement_time = 5.000");
  EXPECT_TRUE(MySQLDatabaseReader::catalogueStatement("t").ends_with(
      "WHERE t.TABLE_SCHEMA = DATABASE()\n  AND t.TABLE_NAME = _utf8mb4 X'74'\nORDER BY c.ORDINAL_POSITION"));
}

TEST(MySQLDatabaseReaderTest, CommandsAndServerErrors) {
  const std::pair<std::string, std::string> commands[] = {
      {"update t set a = 1", "UPDATE"}, {"/* x */ DELETE FROM t", "DELETE"},
      {"WITH d AS (SELECT 1) UPDATE t SET a = 1", "CHANGE"}, {"", "CHANGE"}, {"UPDATE t; DROP TABLE t", "CHANGE"}};
  for (const auto& [sql, command] : commands) EXPECT_EQ(MySQLDatabaseReader::command(sql), command) << sql;

  const MySQLDatabaseReader reader(contracts::DatabaseLimits::pageReader);
  const std::pair<std::uint16_t, domain::DatabaseError> errors[] = {
      {1205, Case::busy{}},
      {1317, Case::timedOut{5s}},
      {1969, Case::timedOut{5s}},
      {3024, Case::timedOut{5s}},
      {1792, Case::rejected{DatabaseRejection::writes}},
      {1064, Case::failed{"the message"}},
  };
  for (const auto& [code, mapped] : errors) EXPECT_EQ(reader.failure({code, "HY000", "the message"}), mapped) << code;
}

TEST(MySQLDatabaseReaderTest, CatalogueRowsBecomeObjects) {
  const auto text = [](std::string value) { return domain::DatabaseValue(Value::text{std::move(value), std::nullopt}); };
  const domain::DatabaseValue null = Value::null{};
  const std::vector<std::vector<domain::DatabaseValue>> rows = {
      {text("a"), text("BASE TABLE"), text("id"), text("int(11)"), text("NO"), null, Value::integer{2}},
      {text("a"), text("BASE TABLE"), text("n"), text("text"), text("YES"), text("'x'"), Value::integer{0}},
      {text("v"), null, null, null, null, null, null},
  };
  const auto objects = MySQLDatabaseReader::objects(rows);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].kind, domain::DatabaseObjectKind::table);
  EXPECT_EQ(objects[0].columns.at(0).primaryKeyPosition, 2);
  EXPECT_TRUE(objects[0].columns.at(0).notNull);
  EXPECT_FALSE(objects[0].columns.at(1).notNull);
  EXPECT_EQ(objects[0].columns.at(1).defaultValue, "'x'");
  EXPECT_EQ(objects[1].kind, domain::DatabaseObjectKind::view);
  EXPECT_TRUE(objects[1].columns.empty());
}

class MariaDBReaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = testing::MariaDBServer::start(whyNot_).release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (server_ == nullptr) GTEST_SKIP() << whyNot_;
    ASSERT_TRUE(server_->sql(
        "DROP DATABASE IF EXISTS app; CREATE DATABASE app; USE app;"
        "CREATE TABLE a (id INT, k INT, n VARCHAR(20) DEFAULT 'x', PRIMARY KEY (k, id)) ENGINE=InnoDB;"
        "CREATE TABLE `b``q` (v INT) ENGINE=InnoDB; CREATE VIEW v AS SELECT id FROM a;"
        "CREATE SEQUENCE s;"
        "INSERT INTO a VALUES (1, 1, 'one'), (2, 1, 'two'), (3, 2, 'three'), (4, 2, NULL);"
        "INSERT INTO `b``q` VALUES (7);"));
    auto session = open();
    ASSERT_TRUE(session) << ::testing::PrintToString(session.error());
    session_ = std::move(*session);
  }

  static MySQLSession::Result<std::unique_ptr<MySQLSession>> open() {
    const ServerEndpoint endpoint{"127.0.0.1", server_->port(), domain::DatabaseEncryption::none, {}};
    const auto password = qv::SecretBytes::fromText("native_user-pw");
    return MySQLSession::open(endpoint, "native_user", &password, "app", 5s, Clock::now() + 20s);
  }
  std::string checksum() const {
    return server_->sql("USE app; CHECKSUM TABLE a, `b``q`; SELECT next_not_cached_value FROM s").value_or("?");
  }

  static inline testing::MariaDBServer* server_ = nullptr;
  static inline std::string whyNot_;
  const MySQLDatabaseReader reader_{contracts::DatabaseLimits::pageReader};
  std::unique_ptr<MySQLSession> session_;
};

TEST_F(MariaDBReaderTest, SchemaCountsTablesButNotViews) {
  auto schema = reader_.schema(*session_);
  ASSERT_TRUE(schema) << ::testing::PrintToString(schema.error());
  std::map<std::string, domain::DatabaseObject> byName;
  for (const auto& object : schema->objects) byName[object.name] = object;
  ASSERT_EQ(byName.count("a"), 1u);
  EXPECT_EQ(byName["a"].rowCount, 4);
  EXPECT_EQ(byName["b`q"].rowCount, 1);
  EXPECT_EQ(byName["v"].kind, domain::DatabaseObjectKind::view);
  EXPECT_EQ(byName["v"].rowCount, std::nullopt);
  EXPECT_EQ(byName["a"].columns.at(0).primaryKeyPosition, 2);
  EXPECT_EQ(byName["a"].columns.at(1).primaryKeyPosition, 1);
  EXPECT_FALSE(byName["a"].columns.at(2).notNull);
  EXPECT_TRUE(schema->serverVersion && schema->serverVersion->find("MariaDB") != std::string::npos);

  // A budget already spent counts nothing and still answers.
  auto spent = contracts::DatabaseLimits::pageReader;
  spent.rowCountBudget = 1ms;
  const auto uncounted = MySQLDatabaseReader(spent).schema(*session_);
  ASSERT_TRUE(uncounted);
  for (const auto& object : uncounted->objects) EXPECT_EQ(object.rowCount, std::nullopt) << object.name;
}

TEST_F(MariaDBReaderTest, PagesOfTablesAndQueries) {
  auto query = domain::DatabaseRowsQuery::make("A", std::nullopt, {}, domain::DatabaseSort{"N", true}, 0, 2,
                                               std::nullopt);
  query.table = "a";
  const auto page = reader_.rows(query, *session_);
  ASSERT_TRUE(page) << ::testing::PrintToString(page.error());
  ASSERT_EQ(page->rows.size(), 2u);
  EXPECT_EQ(page->rows[0][2], domain::DatabaseValue(Value::text{"two", std::nullopt}));
  EXPECT_TRUE(page->hasMore);
  EXPECT_EQ(page->stoppedBy, domain::DatabaseStop::rows);

  query.filters = {{"n", DatabaseFilterRelation::contains, Value::text{"t", std::nullopt}},
                   {"n", DatabaseFilterRelation::notEquals, Value::text{"two", std::nullopt}}};
  const auto filtered = reader_.rows(query, *session_);
  ASSERT_TRUE(filtered);
  ASSERT_EQ(filtered->rows.size(), 1u);
  EXPECT_EQ(filtered->rows[0][2], domain::DatabaseValue(Value::text{"three", std::nullopt}));
  EXPECT_FALSE(filtered->hasMore);

  query.table = "missing";
  EXPECT_EQ(reader_.rows(query, *session_).error(), domain::DatabaseError(Case::objectNotFound{"missing"}));

  const auto queried = reader_.query("SELECT id FROM a ORDER BY id", 2, -5, *session_);
  ASSERT_TRUE(queried);
  EXPECT_EQ(queried->rows, (std::vector<std::vector<domain::DatabaseValue>>{{Value::integer{1}}, {Value::integer{2}}}));
  EXPECT_TRUE(queried->hasMore);
  EXPECT_EQ(reader_.query("SELECT id FROM a ORDER BY id", 0, 3, *session_)->rows.size(), 1u);

  // An export's own statement time is set for the query and put back afterwards, also after a failure.
  const MySQLDatabaseReader exporter(contracts::DatabaseExportLimits::reader);
  EXPECT_FALSE(exporter.query("SELECT nope FROM a", 10, 0, *session_));
  const auto time = reader_.query("SELECT @@max_statement_time", 1, 0, *session_);
  ASSERT_TRUE(time);
  EXPECT_EQ(time->rows.at(0).at(0), domain::DatabaseValue(Value::real{5.0}));

  EXPECT_EQ(reader_.query(std::string(65'537, ' '), 1, 0, *session_).error(),
            domain::DatabaseError(Case::rejected{DatabaseRejection::tooLong}));
}

// Every statement here would change something if it ran; each is refused and nothing changes, and no file
// appears.
TEST_F(MariaDBReaderTest, ReadOnlyStatementsThatWouldWriteAreRefused) {
  const auto before = checksum();
  const auto outfile = std::filesystem::temp_directory_path() / "qv-mysql-outfile.txt";
  const std::string file = outfile.string();
  const std::string statements[] = {
      "SELECT * FROM a FOR UPDATE",
      "SET SESSION tx_read_only = 0",
      "COMMIT; DROP TABLE a",
      "SELECT '\\''; DROP TABLE a",
      "SELECT 1 --x\n; DROP TABLE a",
      "SELECT 1 #x\n; DROP TABLE a",
      "SELECT NEXT VALUE FOR s",
      "LOAD DATA LOCAL INFILE '/etc/hostname' INTO TABLE a",
      "SELECT n FROM a INTO OUTFILE '" + file + "'",
      "SELECT n FROM a /*!50000 INTO OUTFILE '" + file + "' */",
      "SELECT n FROM a /*M! INTO OUTFILE '" + file + "' */",
      "DELETE FROM a",
  };
  for (const auto& sql : statements) {
    const auto answer = reader_.query(sql, 10, 0, *session_);
    EXPECT_FALSE(answer) << sql;
    if (session_->isBroken()) session_ = std::move(*open());
  }
  EXPECT_EQ(checksum(), before);
  EXPECT_FALSE(std::filesystem::exists(outfile));
}

TEST_F(MariaDBReaderTest, ChangesCommitOnlyWhatTheServerReportsAsAChange) {
  const auto updated = reader_.execute("UPDATE a SET n = 'z' WHERE id < 4", *session_);
  ASSERT_TRUE(updated) << ::testing::PrintToString(updated.error());
  EXPECT_EQ(updated->command, "UPDATE");
  EXPECT_EQ(updated->rowsAffected, 3);
  EXPECT_EQ(server_->sql("SELECT COUNT(*) FROM app.a WHERE n = 'z'"), "3\n");

  // Answered with rows: rolled back, so nothing is deleted.
  EXPECT_EQ(reader_.execute("DELETE FROM a RETURNING id", *session_).error(),
            domain::DatabaseError(Case::rejected{DatabaseRejection::notAChange}));
  EXPECT_EQ(server_->sql("SELECT COUNT(*) FROM app.a"), "4\n");
  // The session is read-only again afterwards.
  EXPECT_FALSE(reader_.query("SELECT * FROM a FOR UPDATE", 1, 0, *session_));
  EXPECT_EQ(reader_.execute("SELECT 1", *session_).error(),
            domain::DatabaseError(Case::rejected{DatabaseRejection::notAChange}));
  EXPECT_EQ(reader_.execute("UPDATE missing SET x = 1", *session_).error().index(),
            domain::DatabaseError(Case::failed{}).index());
}

TEST_F(MariaDBReaderTest, ALockWaitIsBusyAndRolledBack) {
  ASSERT_TRUE(reader_.run("SET SESSION innodb_lock_wait_timeout = 1", {}, *session_));
  auto holder = open();
  ASSERT_TRUE(holder);
  ASSERT_TRUE(reader_.run("START TRANSACTION READ WRITE", {}, **holder));
  ASSERT_TRUE(reader_.run("UPDATE a SET n = 'held' WHERE id = 1", {}, **holder));
  const auto waited = reader_.execute("UPDATE a SET n = 'late' WHERE id = 1", *session_);
  EXPECT_EQ(waited.error(), domain::DatabaseError(Case::busy{}));
  ASSERT_TRUE(reader_.run("ROLLBACK", {}, **holder));
  EXPECT_EQ(server_->sql("SELECT n FROM app.a WHERE id = 1"), "one\n");
  EXPECT_FALSE(session_->isBroken());
}

}  // namespace
}  // namespace qv::databases
