// The saved server connections' service: listing, refusals before any session, the session pool against
// real PostgreSQL and MariaDB servers, and changes remembered under their keys.
#include "DatabaseService/servers/ServerDatabases.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <atomic>
#include <thread>
#include <fmt/format.h>

#include "DatabaseService/servers/OperationLimiter.h"
#include "support/MariaDBServer.h"
#include "support/PostgresServer.h"
#include "platform/secrets/SecretStore.h"
#include "support/Harness.h"

namespace qv::databases {
namespace {

namespace Case = domain::DatabaseErrorCase;
namespace Value = domain::DatabaseValueCase;
using concurrency::testing::runToEnd;
using concurrency::testing::Started;
using namespace std::chrono_literals;

domain::DatabaseConnectionID connectionID(int last) {
  return domain::DatabaseConnectionID{*qv::Uuid::parse(fmt::format("00000000-0000-0000-0000-0000000000{:02X}", last))};
}

DatabaseConnectionEntry entry(std::string name, int last, domain::DatabaseEngine engine, int port, std::string user,
                              bool allowsChanges = true) {
  return {connectionID(last), std::move(name), engine, "127.0.0.1", port, "app", std::move(user),
          domain::DatabaseEncryption::none, std::nullopt, allowsChanges};
}

qv::Uuid key(int last) {
  return *qv::Uuid::parse(fmt::format("10000000-0000-0000-0000-0000000000{:02X}", last));
}

class ServerDatabasesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = std::move(*DatabaseConnectionStore::open(std::nullopt, secrets));
    ServerDatabases::Options options;
    options.now = [this] { return clock.load(); };
    service = ServerDatabases::make(store, context.get_executor(), options);
  }
  void save(const DatabaseConnectionEntry& saved, std::optional<std::string> password = std::nullopt) {
    std::optional<qv::SecretBytes> secret;
    if (password) secret = qv::SecretBytes::fromText(*password);
    ASSERT_TRUE(store->save(saved, secret));
  }
  template <class T>
  T run(concurrency::Async<T> operation) {
    return runToEnd(context, std::move(operation));
  }
  std::int64_t scalar(const domain::DatabaseConnectionID& id, const std::string& sql) {
    const auto page = run(service->query(sql, id, 1, 0));
    EXPECT_TRUE(page) << sql << " " << ::testing::PrintToString(page.error());
    if (!page || page->rows.empty()) return -1;
    const auto* integer = std::get_if<Value::integer>(&page->rows[0][0]);
    return integer ? integer->value : -1;
  }

  asio::io_context context;
  std::shared_ptr<platform::InMemorySecretItems> items = std::make_shared<platform::InMemorySecretItems>();
  std::shared_ptr<SecretItemDatabaseSecrets> secrets =
      std::make_shared<SecretItemDatabaseSecrets>(items, std::string(SecretItemDatabaseSecrets::agentService));
  std::shared_ptr<DatabaseConnectionStore> store;
  std::atomic<std::chrono::nanoseconds> clock{1000s};
  std::shared_ptr<ServerDatabases> service;
};

TEST_F(ServerDatabasesTest, ListsByNameAndRefusesBeforeAnySession) {
  EXPECT_TRUE(run(service->connections()).empty());
  const int closedPort = 1;
  save(entry("db10", 1, domain::DatabaseEngine::postgresql, closedPort, "u"));
  save(entry("db2", 2, domain::DatabaseEngine::postgresql, closedPort, "u", false));
  save(entry("Alpha", 3, domain::DatabaseEngine::mysql, closedPort, "u"));
  std::vector<std::string> names;
  for (const auto& summary : run(service->connections())) names.push_back(summary.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "db2", "db10"}));
  EXPECT_EQ(service->journalName(connectionID(2)), "db2");
  EXPECT_EQ(service->journalName(connectionID(9)), std::nullopt);

  EXPECT_EQ(run(service->schema(connectionID(9))).error(), domain::DatabaseError(Case::connectionNotFound{}));
  EXPECT_EQ(run(service->execute("UPDATE t SET a = 1", connectionID(9), key(1))).error(),
            domain::DatabaseError(Case::connectionNotFound{}));
  // Reaching the closed port would have failed otherwise.
  EXPECT_EQ(run(service->execute("UPDATE t SET a = 1", connectionID(2), key(1))).error(),
            domain::DatabaseError(Case::changesNotAllowed{}));
  EXPECT_EQ(run(service->limiter()->runningCount()), 0);

  items->failWith(-25293);
  EXPECT_EQ(run(service->query("SELECT 1", connectionID(1), 1, 0)).error(),
            domain::DatabaseError(Case::authenticationFailed{"the password could not be read from this computer's secret store"}));
  EXPECT_EQ(run(service->limiter()->runningCount()), 0);
}

class ServerDatabasesPostgresTest : public ServerDatabasesTest {
 protected:
  static void SetUpTestSuite() {
    server_ = testing::PostgresServer::start(whyNot_).release();
    if (server_ != nullptr &&
        !server_->psql("CREATE TABLE counter (n int); INSERT INTO counter VALUES (0); GRANT ALL ON counter TO scram_user;",
                       "app")) {
      delete server_;
      server_ = nullptr;
      whyNot_ = "the test tables could not be made";
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (server_ == nullptr) GTEST_SKIP() << whyNot_;
    ServerDatabasesTest::SetUp();
    saved = entry("pg", 1, domain::DatabaseEngine::postgresql, server_->port(), "scram_user");
    save(saved, testing::PostgresServer::passwordOf("scram_user"));
    ASSERT_TRUE(server_->psql("UPDATE counter SET n = 0", "app"));
  }
  std::int64_t counter(const std::string& sql = "SELECT n FROM counter") {
    return std::stoll(server_->psql(sql, "app").value_or("-1"));
  }

  static inline testing::PostgresServer* server_ = nullptr;
  static inline std::string whyNot_;
  DatabaseConnectionEntry saved;
};

TEST_F(ServerDatabasesPostgresTest, ReusesAnIdleSessionOnlyWhileItsEntryAndTimeHold) {
  const auto backend = scalar(saved.id, "SELECT pg_backend_pid()");
  EXPECT_EQ(scalar(saved.id, "SELECT pg_backend_pid()"), backend);
  EXPECT_EQ(service->pool()->idleCount(), 1u);

  // A new password alone keeps the session; any edit of the entry ends it.
  save(saved, "another");
  EXPECT_EQ(scalar(saved.id, "SELECT pg_backend_pid()"), backend);
  save(saved, testing::PostgresServer::passwordOf("scram_user"));
  saved.name = "renamed";
  save(saved);
  const auto renamed = scalar(saved.id, "SELECT pg_backend_pid()");
  EXPECT_NE(renamed, backend);

  clock = clock.load() + 59s;
  EXPECT_EQ(scalar(saved.id, "SELECT pg_backend_pid()"), renamed);
  clock = clock.load() + 60s;
  const auto later = scalar(saved.id, "SELECT pg_backend_pid()");
  EXPECT_NE(later, renamed);

  // A session the server ended is not parked; the next request connects anew.
  EXPECT_FALSE(run(service->query("SELECT pg_terminate_backend(pg_backend_pid())", saved.id, 1, 0)));
  EXPECT_EQ(service->pool()->idleCount(), 0u);
  EXPECT_NE(scalar(saved.id, "SELECT pg_backend_pid()"), later);

  runToEnd(context, service->closeIdleSessions(connectionID(7)));
  EXPECT_EQ(service->pool()->idleCount(), 1u);
  runToEnd(context, service->closeIdleSessions(std::nullopt));
  EXPECT_EQ(service->pool()->idleCount(), 0u);
}

TEST_F(ServerDatabasesPostgresTest, ADevicesStatementLeavesNothingOnAParkedSession) {
  const auto backend = scalar(saved.id, "SELECT pg_backend_pid()");
  EXPECT_TRUE(run(service->query("SELECT pg_advisory_lock(7)", saved.id, 1, 0)));
  EXPECT_EQ(counter("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'"), 0);
  EXPECT_EQ(scalar(saved.id, "SELECT pg_backend_pid()"), backend);
  EXPECT_EQ(scalar(saved.id, "SELECT CASE WHEN current_setting('default_transaction_read_only') = 'on' THEN 1 ELSE 0 END"),
            1);
}

TEST_F(ServerDatabasesPostgresTest, AChangeRunsOncePerRequestUnderItsKey) {
  const std::string increment = "UPDATE counter SET n = n + 1";
  const auto first = run(service->execute(increment, saved.id, key(1)));
  ASSERT_TRUE(first) << ::testing::PrintToString(first.error());
  EXPECT_EQ(first->rowsAffected, 1);
  clock = clock.load() + 10s;
  EXPECT_EQ(run(service->execute(increment, saved.id, key(1))), first);
  EXPECT_EQ(counter(), 1);

  // Another statement under the key is a request of its own.
  EXPECT_TRUE(run(service->execute("UPDATE counter SET n = n + 10", saved.id, key(1))));
  EXPECT_EQ(counter(), 11);

  // After the memory's 600 s the same request runs again.
  clock = clock.load() + 600s;
  EXPECT_TRUE(run(service->execute("UPDATE counter SET n = n + 10", saved.id, key(1))));
  EXPECT_EQ(counter(), 21);

  // Duplicates that arrive together run once and hear the same outcome.
  std::vector<std::shared_ptr<Started<std::expected<domain::DatabaseChange, domain::DatabaseError>>>> started;
  for (int copy = 0; copy < 3; ++copy)
    started.push_back(Started<std::expected<domain::DatabaseChange, domain::DatabaseError>>::on(
        context, service->execute(increment, saved.id, key(2))));
  context.restart();
  while (!std::all_of(started.begin(), started.end(), [](const auto& each) { return each->done(); }))
    context.run_one();
  EXPECT_EQ(counter(), 22);
  for (const auto& each : started) EXPECT_EQ(each->value(), started.front()->value());

  // A failed change is not remembered.
  EXPECT_FALSE(run(service->execute("UPDATE missing SET n = 1", saved.id, key(3))));
  ASSERT_TRUE(server_->psql("CREATE TABLE missing (n int); GRANT ALL ON missing TO scram_user;", "app"));
  EXPECT_TRUE(run(service->execute("UPDATE missing SET n = 1", saved.id, key(3))));
  ASSERT_TRUE(server_->psql("DROP TABLE missing", "app"));
}

TEST_F(ServerDatabasesPostgresTest, AConnectionTestSignsInAndLeavesNothingOpen) {
  const auto probe = run(service->probe(saved, qv::SecretBytes::fromText(testing::PostgresServer::passwordOf("scram_user"))));
  ASSERT_TRUE(probe) << ::testing::PrintToString(probe.error());
  EXPECT_TRUE(probe->serverVersion && probe->serverVersion->starts_with("15"));
  EXPECT_FALSE(probe->isSuperuser);
  EXPECT_EQ(service->pool()->idleCount(), 0u);
  EXPECT_EQ(run(service->probe(saved, qv::SecretBytes::fromText("wrong"))).error().index(),
            domain::DatabaseError(Case::authenticationFailed{}).index());
}

TEST_F(ServerDatabasesPostgresTest, ASessionHandedBackAfterTheStopIsClosedNotParked) {
  const auto password = qv::SecretBytes::fromText(testing::PostgresServer::passwordOf("scram_user"));
  auto session = ServerSessionPool::connect(saved, &password, service->pool()->settings());
  ASSERT_TRUE(session) << ::testing::PrintToString(session.error());
  // Backends of sessions closed by earlier tests may take a moment to go.
  const auto settlesAt = [this](std::int64_t count) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (counter("SELECT count(*) FROM pg_stat_activity WHERE usename = 'scram_user'") != count)
      if (std::chrono::steady_clock::now() > until) return false;
      else std::this_thread::sleep_for(50ms);
    return true;
  };
  EXPECT_TRUE(settlesAt(1));

  runToEnd(context, service->shutDown());
  // As an operation that was still running when the agent stopped does.
  service->pool()->checkIn(std::move(*session), saved, false);
  EXPECT_EQ(service->pool()->idleCount(), 0u);
  EXPECT_TRUE(settlesAt(0));
}

class ServerDatabasesMariaDBTest : public ServerDatabasesTest {
 protected:
  static void SetUpTestSuite() { server_ = testing::MariaDBServer::start(whyNot_).release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (server_ == nullptr) GTEST_SKIP() << whyNot_;
    ServerDatabasesTest::SetUp();
    saved = entry("maria", 1, domain::DatabaseEngine::mysql, server_->port(), "native_user");
    save(saved, testing::MariaDBServer::passwordOf("native_user"));
    ASSERT_TRUE(server_->sql("DROP TABLE IF EXISTS app.counter; CREATE TABLE app.counter (n INT) ENGINE=InnoDB;"
                             "INSERT INTO app.counter VALUES (0);"));
  }

  static inline testing::MariaDBServer* server_ = nullptr;
  static inline std::string whyNot_;
  DatabaseConnectionEntry saved;
};

TEST_F(ServerDatabasesMariaDBTest, ChangesNamedLocksAndConnectionTests) {
  const auto backend = scalar(saved.id, "SELECT CONNECTION_ID()");
  EXPECT_EQ(scalar(saved.id, "SELECT GET_LOCK('held', 0)"), 1);
  EXPECT_EQ(server_->sql("SELECT IS_FREE_LOCK('held')"), "1\n");
  EXPECT_EQ(scalar(saved.id, "SELECT CONNECTION_ID()"), backend);

  const auto change = run(service->execute("UPDATE counter SET n = n + 1", saved.id, key(1)));
  ASSERT_TRUE(change) << ::testing::PrintToString(change.error());
  EXPECT_EQ(change->command, "UPDATE");
  EXPECT_EQ(run(service->execute("UPDATE counter SET n = n + 1", saved.id, key(1))), change);
  EXPECT_EQ(server_->sql("SELECT n FROM app.counter"), "1\n");

  const auto page = run(service->export_("SELECT n FROM counter", saved.id));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->rows.size(), 1u);

  const auto probe = run(service->probe(saved, qv::SecretBytes::fromText(testing::MariaDBServer::passwordOf("native_user"))));
  ASSERT_TRUE(probe) << ::testing::PrintToString(probe.error());
  EXPECT_NE(probe->serverVersion.value_or("").find("MariaDB"), std::string::npos);
  EXPECT_FALSE(probe->isSuperuser);
}

}  // namespace
}  // namespace qv::databases
