// The fixture of the end-to-end tests of saved server connections: the database service over the server
// connections' back end in a real agent, reached by a simulated device over loopback QUIC, against the
// tests' own PostgreSQL and MariaDB servers.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>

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

class ServerDatabasesEndToEnd : public ::testing::Test {
 protected:
  using json = nlohmann::json;
  using MessageType = wire::MessageType;
  using DatabaseConnectionEntry = databases::DatabaseConnectionEntry;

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
    servers = databases::ServerDatabases::make(store, agent.executor(), options);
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

  // An entry for the loopback server at `port`, database "app", without TLS; the caller saves it.
  static DatabaseConnectionEntry entry(int number, domain::DatabaseEngine engine, int port, std::string user) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-0000-0000-%012d", number);
    return DatabaseConnectionEntry{domain::DatabaseConnectionID{*qv::Uuid::parse(id)},
                                   "connection " + std::to_string(number),
                                   engine,
                                   "127.0.0.1",
                                   port,
                                   "app",
                                   std::move(user),
                                   domain::DatabaseEncryption::none,
                                   std::nullopt,
                                   false};
  }
  DatabaseConnectionEntry save(DatabaseConnectionEntry entry, const std::optional<std::string>& password) {
    std::optional<qv::SecretBytes> secret;
    if (password) secret = qv::SecretBytes::fromText(*password);
    EXPECT_TRUE(store->save(entry, std::move(secret)));
    return entry;
  }
  DatabaseConnectionEntry save(int number, domain::DatabaseEngine engine, int port, std::string user,
                               std::string password, bool allowsChanges) {
    auto made = entry(number, engine, port, std::move(user));
    made.allowsChanges = allowsChanges;
    return save(std::move(made), password);
  }
  static json source(const DatabaseConnectionEntry& entry) {
    return {{"connection", {{"id", entry.id.rawValue.text()}}}};
  }
  // The answer as JSON, or the failure's code (and its rejection, when it has one) as a JSON string. A
  // session answers its requests in turn: requests meant to run at once go over sessions of their own.
  json ask(MessageType type, const json& request, qv::testing::DeviceSimulator* session = nullptr) {
    if (session == nullptr) session = simulator.get();
    auto answer = device.await(session->requestJson(type, request.dump(), std::chrono::seconds(30)));
    if (answer) return json::parse(*answer);
    const auto& payload = answer.error().payload;
    if (payload && payload->details && payload->details->rejection)
      return answer.error().code() + " " + *payload->details->rejection;
    return answer.error().code();
  }
  json query(const DatabaseConnectionEntry& entry, const std::string& sql,
             qv::testing::DeviceSimulator* session = nullptr) {
    return ask(MessageType::runDatabaseQuery, {{"source", source(entry)}, {"sql", sql}, {"limit", 100}}, session);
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
  // Read by SetUp: a derived fixture may change them in its constructor.
  databases::ServerDatabases::Options options;
  qv::testing::AgentUnderTest agent;
  std::shared_ptr<databases::ServerDatabases> servers;
  qv::testing::SimulatedDevices device;
  std::shared_ptr<qv::testing::DeviceSimulator> simulator;
};

}  // namespace qv::agent::testing
