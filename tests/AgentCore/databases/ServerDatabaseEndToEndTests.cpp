// Saved server connections from a device's side: the database service over the server connections' back
// end in a real agent, reached by a simulated device over loopback QUIC, against the tests' own
// PostgreSQL and MariaDB servers.
#include "ServerDatabasesEndToEnd.h"

namespace qv::agent::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(ServerDatabasesEndToEnd, APostgreSQLConnectionIsBrowsedQueriedAndChangedOnlyAsAllowed) {
  if (postgres_ == nullptr) GTEST_SKIP() << postgresMissing_;
  const auto password = databases::testing::PostgresServer::passwordOf("scram_user");
  const auto writable = save(1, domain::DatabaseEngine::postgresql, postgres_->port(), "scram_user", password, true);
  const auto readOnly = save(2, domain::DatabaseEngine::postgresql, postgres_->port(), "scram_user", password, false);

  const auto listed = ask(MessageType::listDatabaseConnections, json::object());
  ASSERT_TRUE(listed.is_object()) << listed;
  ASSERT_EQ(listed["connections"].size(), 2u);
  EXPECT_EQ(listed["connections"][0]["name"], "connection 1");
  EXPECT_FALSE(listed["connections"][0].contains("user"));

  const auto schema = ask(MessageType::databaseTables, {{"source", source(writable)}});
  ASSERT_TRUE(schema.is_object()) << schema;
  EXPECT_TRUE(schema.contains("serverVersion"));
  const auto page = ask(MessageType::readDatabaseTable, {{"source", source(writable)},
                                                         {"table", "items"},
                                                         {"filters", json::array()},
                                                         {"offset", 1},
                                                         {"limit", 2}});
  ASSERT_TRUE(page.is_object()) << page;
  EXPECT_EQ(page["rows"].size(), 2u);
  EXPECT_EQ(page["rows"][0][1]["text"], "item 2");

  EXPECT_EQ(query(writable, "DELETE FROM items"), "QUERY_REJECTED writes");
  EXPECT_EQ(query(writable, "SELECT 1; DELETE FROM items"), "QUERY_REJECTED multipleStatements");
  EXPECT_EQ(query(writable, std::string(65'537, ' ')), "QUERY_REJECTED tooLong");

  const std::string key = "4A1D2C3B-0000-4000-8000-000000000001";
  const auto changed = execute(writable, "UPDATE items SET name = name || '!' WHERE id <= 3", key);
  ASSERT_TRUE(changed.is_object()) << changed;
  EXPECT_EQ(changed["command"], "UPDATE");
  EXPECT_EQ(changed["rowsAffected"], 3);
  EXPECT_EQ(execute(writable, "UPDATE items SET name = name || '!' WHERE id <= 3", key), changed);
  EXPECT_EQ(postgres_->psql("SELECT count(*) FROM items WHERE name LIKE '%!' AND name NOT LIKE '%!!'", "app"), "3\n");

  EXPECT_EQ(execute(writable, "WITH d AS (DELETE FROM items RETURNING *) SELECT * FROM d",
                    "4A1D2C3B-0000-4000-8000-000000000002"),
            "QUERY_REJECTED notAChange");
  EXPECT_EQ(postgres_->psql("SELECT count(*) FROM items", "app"), "5\n");
  EXPECT_EQ(execute(readOnly, "UPDATE counter SET n = 1", "4A1D2C3B-0000-4000-8000-000000000003"),
            "CHANGES_NOT_ALLOWED");
  DatabaseConnectionEntry unknown = writable;
  unknown.id = domain::DatabaseConnectionID{qv::Uuid::random()};
  EXPECT_EQ(query(unknown, "SELECT 1"), "CONNECTION_NOT_FOUND");
  EXPECT_EQ(postgres_->psql("SELECT n FROM counter", "app"), "0\n");
}

TEST_F(ServerDatabasesEndToEnd, AMariaDBConnectionRefusesFileOutputAndCommitsRealChanges) {
  if (mariaDB_ == nullptr) GTEST_SKIP() << mariaDBMissing_;
  const auto entry = save(3, domain::DatabaseEngine::mysql, mariaDB_->port(), "native_user",
                          databases::testing::MariaDBServer::passwordOf("native_user"), true);
  const auto selected = query(entry, "SELECT v FROM t ORDER BY id");
  ASSERT_TRUE(selected.is_object()) << selected;
  EXPECT_EQ(selected["rows"].size(), 3u);
  EXPECT_EQ(query(entry, "SELECT v FROM t /*M! INTO OUTFILE '/tmp/qv-never.txt' */"), "QUERY_REJECTED otherFile");
  EXPECT_EQ(query(entry, "UPDATE t SET v = 'x'"), "QUERY_REJECTED writes");

  const auto changed = execute(entry, "UPDATE t SET v = CONCAT(v, '!')", "4A1D2C3B-0000-4000-8000-000000000011");
  ASSERT_TRUE(changed.is_object()) << changed;
  EXPECT_EQ(changed["rowsAffected"], 3);
  EXPECT_EQ(execute(entry, "DELETE FROM t RETURNING id", "4A1D2C3B-0000-4000-8000-000000000012"),
            "QUERY_REJECTED notAChange");
  EXPECT_EQ(mariaDB_->sql("SELECT COUNT(*) FROM app.t WHERE v LIKE '%!'"), "3\n");
}

}  // namespace
}  // namespace qv::agent::testing
