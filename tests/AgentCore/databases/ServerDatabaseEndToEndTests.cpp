// Saved server connections from a device's side: the database service over the server connections' back
// end in a real agent, reached by a simulated device over loopback QUIC, against the tests' own
// PostgreSQL and MariaDB servers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "AgentCore/databases/DatabaseAgentService.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "DatabaseService/SQLiteDatabaseService.h"
#include "DatabaseService/servers/ServerDatabases.h"
#include "platform/secrets/SecretStore.h"
#include "support/AgentUnderTest.h"
#include "support/DeviceSimulator.h"
#include "support/MariaDBServer.h"
#include "support/PostgresServer.h"

namespace qv::agent::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using wire::MessageType;
using databases::DatabaseConnectionEntry;

class ServerDatabasesEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    postgres_ = databases::testing::PostgresServer::start(postgresMissing_).release();
    if (postgres_ != nullptr &&
        !postgres_->psql("CREATE TABLE items (id int PRIMARY KEY, name text);"
                         "INSERT INTO items SELECT n, 'item ' || n FROM generate_series(1, 5) n;"
                         "CREATE TABLE counter (n int); INSERT INTO counter VALUES (0);"
                         "GRANT ALL ON items, counter TO scram_user;",
                         "app")) {
      delete postgres_;
      postgres_ = nullptr;
      postgresMissing_ = "the test tables could not be made";
    }
    mariaDB_ = databases::testing::MariaDBServer::start(mariaDBMissing_).release();
    if (mariaDB_ != nullptr && !mariaDB_->sql("CREATE TABLE app.t (id INT PRIMARY KEY, v VARCHAR(20)) ENGINE=InnoDB;"
                                              "INSERT INTO app.t VALUES (1, 'a'), (2, 'b'), (3, 'c');")) {
      delete mariaDB_;
      mariaDB_ = nullptr;
      mariaDBMissing_ = "the test tables could not be made";
    }
  }
  static void TearDownTestSuite() {
    delete postgres_;
    delete mariaDB_;
    postgres_ = nullptr;
    mariaDB_ = nullptr;
  }

  void SetUp() override {
    store = std::move(*databases::DatabaseConnectionStore::open(std::nullopt, secrets));
    servers = databases::ServerDatabases::make(store, agent.executor());
    DatabaseAgentService::Parts parts;
    parts.registry = std::make_shared<WorkspaceRegistry>(std::make_shared<files::InMemoryWorkspaceStorage>(),
                                                         std::make_shared<FolderBookmarks>(),
                                                         std::make_shared<files::SystemFileSystem>());
    parts.guardian = std::make_shared<const PathGuard>(std::make_shared<files::SystemFileSystem>());
    parts.port = std::make_shared<databases::SQLiteDatabaseService>(
        concurrency::BlockingIOExecutor::make(agent.executor(), "quorvantel.databases", 2));
    parts.servers = servers;
    agent.registerService(std::make_shared<DatabaseAgentService>(std::move(parts)));
    simulator = device.greeted(agent.pairedDevice());
  }
  void TearDown() override {
    if (servers) agent.run(servers->shutDown());
  }

  DatabaseConnectionEntry save(int last, domain::DatabaseEngine engine, int port, std::string user,
                               std::string password, bool allowsChanges) {
    DatabaseConnectionEntry entry{
        domain::DatabaseConnectionID{*qv::Uuid::parse("00000000-0000-0000-0000-00000000000" + std::to_string(last))},
        "connection " + std::to_string(last), engine, "127.0.0.1", port, "app", std::move(user),
        domain::DatabaseEncryption::none, std::nullopt, allowsChanges};
    EXPECT_TRUE(store->save(entry, qv::SecretBytes::fromText(password)));
    return entry;
  }
  static json source(const DatabaseConnectionEntry& entry) {
    return {{"connection", {{"id", entry.id.rawValue.text()}}}};
  }
  // The answer as JSON, or the failure's code (and its rejection, when it has one) as a JSON string.
  json ask(MessageType type, const json& request) {
    auto answer = device.await(simulator->requestJson(type, request.dump(), 30s));
    if (answer) return json::parse(*answer);
    const auto& payload = answer.error().payload;
    if (payload && payload->details && payload->details->rejection)
      return answer.error().code() + " " + *payload->details->rejection;
    return answer.error().code();
  }
  json query(const DatabaseConnectionEntry& entry, const std::string& sql) {
    return ask(MessageType::runDatabaseQuery, {{"source", source(entry)}, {"sql", sql}, {"limit", 100}});
  }
  json execute(const DatabaseConnectionEntry& entry, const std::string& sql, const std::string& key) {
    return ask(MessageType::databaseChanged, {{"source", source(entry)}, {"sql", sql}, {"idempotencyKey", key}});
  }

  static inline databases::testing::PostgresServer* postgres_ = nullptr;
  static inline databases::testing::MariaDBServer* mariaDB_ = nullptr;
  static inline std::string postgresMissing_;
  static inline std::string mariaDBMissing_;

  std::shared_ptr<platform::InMemorySecretItems> items = std::make_shared<platform::InMemorySecretItems>();
  std::shared_ptr<databases::SecretItemDatabaseSecrets> secrets = std::make_shared<databases::SecretItemDatabaseSecrets>(
      items, std::string(databases::SecretItemDatabaseSecrets::agentService));
  std::shared_ptr<databases::DatabaseConnectionStore> store;
  qv::testing::AgentUnderTest agent;
  std::shared_ptr<databases::ServerDatabases> servers;
  qv::testing::SimulatedDevices device;
  std::shared_ptr<qv::testing::DeviceSimulator> simulator;
};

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
