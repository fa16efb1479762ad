// Saved server connections under trouble, from a device's side: a server that stops answering or whose
// backend is killed in the middle of an operation, and operations beyond the two that may run at once.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include "DatabaseService/servers/OperationLimiter.h"
#include "ServerDatabasesEndToEnd.h"

namespace qv::agent::testing {
namespace {

using namespace std::chrono_literals;

std::int64_t firstInteger(const nlohmann::json& page) {
  return page.at("rows").at(0).at(0).at("integer").get<std::int64_t>();
}

// Whether `condition` came true within `limit`, asked every 50 ms.
template <class Condition>
bool eventually(Condition condition, std::chrono::seconds limit = 30s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Whether every thread of `process` is stopped: a stop signal takes effect thread by thread.
bool allThreadsStopped(pid_t process) {
  std::error_code error;
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/task", error)) {
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(") ");
    if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'T') return false;
    any = true;
  }
  return any && !error;
}

concurrency::Async<void> readCounts(std::shared_ptr<databases::OperationLimiter> limiter, std::int64_t* running,
                                    std::int64_t* waiting) {
  *running = co_await limiter->runningCount();
  *waiting = co_await limiter->waitingCount();
}

// The standard statement time of 5 s: what a stopped server runs into.
using ServerDatabasesTroubleEndToEnd = ServerDatabasesEndToEnd;

TEST_F(ServerDatabasesTroubleEndToEnd, AStoppedPostgreSQLBackendTimesOutAndItsSessionIsNotUsedAgain) {
  if (postgres_ == nullptr) GTEST_SKIP() << postgresMissing_;
  const auto connection = save(1, domain::DatabaseEngine::postgresql, postgres_->port(), "scram_user",
                               databases::testing::PostgresServer::passwordOf("scram_user"), false);
  const auto first = query(connection, "SELECT pg_backend_pid()");
  ASSERT_TRUE(first.is_object()) << first;
  const auto backend = firstInteger(first);
  // The idle session is reused: the same backend answers.
  EXPECT_EQ(firstInteger(query(connection, "SELECT pg_backend_pid()")), backend);

  ASSERT_EQ(::kill(static_cast<pid_t>(backend), SIGSTOP), 0);
  EXPECT_EQ(query(connection, "SELECT 1"), "QUERY_TIMEOUT");
  ::kill(static_cast<pid_t>(backend), SIGCONT);

  // The session was given up: another backend answers, and the stopped one, once running, goes.
  const auto next = query(connection, "SELECT pg_backend_pid()");
  ASSERT_TRUE(next.is_object()) << next;
  EXPECT_NE(firstInteger(next), backend);
  EXPECT_TRUE(eventually([&] {
    return postgres_->psql("SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(backend)) ==
           "0\n";
  }));
}

TEST_F(ServerDatabasesTroubleEndToEnd, AStoppedMariaDBServerTimesOutAndTheNextOperationConnectsAgain) {
  if (mariaDB_ == nullptr) GTEST_SKIP() << mariaDBMissing_;
  const auto connection = save(2, domain::DatabaseEngine::mysql, mariaDB_->port(), "native_user",
                               databases::testing::MariaDBServer::passwordOf("native_user"), false);
  const auto first = query(connection, "SELECT CONNECTION_ID()");
  ASSERT_TRUE(first.is_object()) << first;
  EXPECT_EQ(firstInteger(query(connection, "SELECT CONNECTION_ID()")), firstInteger(first));

  ASSERT_EQ(::kill(mariaDB_->pid(), SIGSTOP), 0);
  // The stop takes effect when each of the server's threads next leaves the kernel; a loaded machine
  // can leave one running for a while.
  ASSERT_TRUE(eventually([&] { return allThreadsStopped(mariaDB_->pid()); }));
  const auto stopped = query(connection, "SELECT 1");
  ::kill(mariaDB_->pid(), SIGCONT);
  EXPECT_EQ(stopped, "QUERY_TIMEOUT");

  const auto next = query(connection, "SELECT CONNECTION_ID()");
  ASSERT_TRUE(next.is_object()) << next;
  EXPECT_NE(firstInteger(next), firstInteger(first));
}

TEST_F(ServerDatabasesTroubleEndToEnd, AMariaDBResultTooLongToDrainClosesItsSession) {
  if (mariaDB_ == nullptr) GTEST_SKIP() << mariaDBMissing_;
  const auto connection = save(6, domain::DatabaseEngine::mysql, mariaDB_->port(), "native_user",
                               databases::testing::MariaDBServer::passwordOf("native_user"), false);
  const auto first = firstInteger(query(connection, "SELECT CONNECTION_ID()"));
  // About 3 MB: what the page does not keep is read through, and the session stays.
  const auto drained = query(connection,
                             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                             "SELECT REPEAT('x', 10000) FROM n");
  ASSERT_TRUE(drained.is_object()) << drained;
  EXPECT_TRUE(drained["hasMore"].get<bool>());
  EXPECT_EQ(firstInteger(query(connection, "SELECT CONNECTION_ID()")), first);
  // About 20 MB: the page keeps its part, and reading the rest through would take too long.
  const auto page = query(connection,
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                          "SELECT REPEAT('x', 10000) FROM n");
  ASSERT_TRUE(page.is_object()) << page;
  EXPECT_TRUE(page["hasMore"].get<bool>());
  EXPECT_NE(firstInteger(query(connection, "SELECT CONNECTION_ID()")), first);
}

TEST_F(ServerDatabasesTroubleEndToEnd, APostgreSQLLockWaitRunsOutAndIsRolledBack) {
  if (postgres_ == nullptr) GTEST_SKIP() << postgresMissing_;
  ASSERT_TRUE(postgres_->psql("CREATE TABLE locked (id int PRIMARY KEY, n int); INSERT INTO locked VALUES (1, 0), (2, 0);"
                              "GRANT ALL ON locked TO scram_user;",
                              "app"));
  const auto connection = save(7, domain::DatabaseEngine::postgresql, postgres_->port(), "scram_user",
                               databases::testing::PostgresServer::passwordOf("scram_user"), true);
  // Another session holds row 2 until the test cancels it.
  auto holder = std::async(std::launch::async, [&] {
    return postgres_->psql("BEGIN; UPDATE locked SET n = 100 WHERE id = 2; SELECT pg_sleep(60); ROLLBACK;", "app");
  });
  const std::string holding = "SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'BEGIN; UPDATE locked%' AND "
                              "backend_xid IS NOT NULL";
  EXPECT_TRUE(eventually([&] { return postgres_->psql(holding) == "1\n"; }));

  // Row 1 changes first, then the wait for row 2 runs out. The lock wait's own limit is the statement's,
  // and the statement began first: its limit is the one that runs out.
  EXPECT_EQ(execute(connection, "UPDATE locked SET n = n + 1", "4A1D2C3B-0000-4000-8000-000000000071"),
            "QUERY_TIMEOUT");
  EXPECT_EQ(postgres_->psql("SELECT n FROM locked WHERE id = 1", "app"), "0\n");
  (void)postgres_->psql("SELECT pg_cancel_backend(pid) FROM pg_stat_activity WHERE query LIKE 'BEGIN; UPDATE locked%'");
  holder.get();
  EXPECT_EQ(postgres_->psql("SELECT sum(n) FROM locked", "app"), "0\n");
}

// A statement time long enough that only the test ends the statements it starts.
class ServerDatabasesHeldEndToEnd : public ServerDatabasesEndToEnd {
 protected:
  ServerDatabasesHeldEndToEnd() { options.limits.statementTime = 60s; }
};

TEST_F(ServerDatabasesHeldEndToEnd, AChangeWhoseBackendIsKilledFailsIsRolledBackAndTheNextOneConnectsAgain) {
  if (postgres_ == nullptr) GTEST_SKIP() << postgresMissing_;
  ASSERT_TRUE(postgres_->psql("CREATE TABLE pair (id int PRIMARY KEY, n int); INSERT INTO pair VALUES (1, 0), (2, 0);"
                              "GRANT ALL ON pair TO scram_user;",
                              "app"));
  const auto connection = save(3, domain::DatabaseEngine::postgresql, postgres_->port(), "scram_user",
                               databases::testing::PostgresServer::passwordOf("scram_user"), true);
  // Row 1 is changed first; row 2 then waits 25 s before it is.
  auto change = std::async(std::launch::async, [&] {
    return execute(connection,
                   "UPDATE pair SET n = n + 1 + CASE WHEN id = 2 THEN (SELECT 0 FROM pg_sleep(25)) ELSE 0 END",
                   "4A1D2C3B-0000-4000-8000-000000000031");
  });
  // A backend with a transaction id has written.
  std::string backend;
  EXPECT_TRUE(eventually([&] {
    backend = postgres_
                  ->psql("SELECT pid FROM pg_stat_activity WHERE application_name = 'Quorvantel' AND state = 'active'"
                         " AND backend_xid IS NOT NULL")
                  .value_or("");
    return !backend.empty();
  }));
  ASSERT_FALSE(backend.empty());
  ASSERT_EQ(::kill(std::stoi(backend), SIGKILL), 0);
  EXPECT_EQ(change.get(), "CONNECTION_FAILED");

  // The server restarts its backends; the next operation connects again and finds nothing changed.
  nlohmann::json read;
  EXPECT_TRUE(eventually(
      [&] {
        read = query(connection, "SELECT sum(n) FROM pair");
        return read.is_object();
      },
      60s))
      << read;
  if (read.is_object()) {
    EXPECT_EQ(firstInteger(read), 0);
  }
}

TEST_F(ServerDatabasesHeldEndToEnd, AThirdOperationWaitsUntilOneOfTheTwoRunningEnds) {
  if (postgres_ == nullptr) GTEST_SKIP() << postgresMissing_;
  const auto first = save(4, domain::DatabaseEngine::postgresql, postgres_->port(), "scram_user",
                          databases::testing::PostgresServer::passwordOf("scram_user"), false);
  const auto second = save(5, domain::DatabaseEngine::postgresql, postgres_->port(), "md5_user",
                           databases::testing::PostgresServer::passwordOf("md5_user"), false);
  const auto sessionTwo = device.greeted(agent.pairedDevice());
  const auto sessionThree = device.greeted(agent.pairedDevice());
  auto held = [&](const DatabaseConnectionEntry& entry, qv::testing::DeviceSimulator* session) {
    return std::async(std::launch::async,
                      [this, entry, session] { return query(entry, "SELECT pg_sleep(25) AS held", session); });
  };
  auto one = held(first, simulator.get());
  auto two = held(second, sessionTwo.get());
  const std::string sleeping =
      "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'Quorvantel' AND state = 'active' AND query "
      "LIKE '%pg_sleep(25)%'";
  if (!eventually([&] { return postgres_->psql(sleeping) == "2\n"; })) {
    ADD_FAILURE() << "the two operations do not run at once";
    (void)postgres_->psql("SELECT pg_cancel_backend(pid) FROM pg_stat_activity WHERE application_name = 'Quorvantel'");
    return;
  }

  auto third = std::async(std::launch::async, [&] { return query(first, "SELECT 3", sessionThree.get()); });
  std::int64_t running = 0;
  std::int64_t waiting = 0;
  EXPECT_TRUE(eventually([&] {
    agent.run(readCounts(servers->limiter(), &running, &waiting));
    return waiting == 1;
  }));
  EXPECT_EQ(running, 2);
  // Waiting, it has no session on the server: only the two sleeping ones are there.
  EXPECT_EQ(postgres_->psql("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'Quorvantel'"), "2\n");
  EXPECT_EQ(third.wait_for(0s), std::future_status::timeout);

  // One of the two ends (a cancelled statement is heard as one stopped by its time); the third takes its
  // slot.
  ASSERT_TRUE(postgres_->psql(
      "SELECT pg_cancel_backend(pid) FROM pg_stat_activity WHERE application_name = 'Quorvantel' AND usename = "
      "'md5_user'"));
  EXPECT_EQ(two.get(), "QUERY_TIMEOUT");
  const auto answered = third.get();
  ASSERT_TRUE(answered.is_object()) << answered;
  EXPECT_EQ(firstInteger(answered), 3);
  ASSERT_TRUE(postgres_->psql("SELECT pg_cancel_backend(pid) FROM pg_stat_activity WHERE application_name = "
                              "'Quorvantel' AND query LIKE '%pg_sleep(25)%'"));
  EXPECT_EQ(one.get(), "QUERY_TIMEOUT");
}

}  // namespace
}  // namespace qv::agent::testing
