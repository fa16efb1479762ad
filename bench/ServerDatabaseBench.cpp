// Saved server connections as a device uses them over loopback QUIC against a real agent, with the tests'
// own PostgreSQL and MariaDB servers: an export of 100,000 rows to CSV on this computer against psql's CSV
// output and the mariadb client's batch output of the same query in the same run, and the latency of a
// 500-row query page on a pooled session.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "DatabaseBenchSupport.h"
#include "DatabaseService/servers/ServerDatabases.h"
#include "platform/secrets/SecretStore.h"
#include "support/MariaDBServer.h"
#include "support/PostgresServer.h"
#include "support/ServerProcesses.h"
#include "support/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace qv;
using nlohmann::json;
using databases::testing::MariaDBServer;
using databases::testing::PostgresServer;

using qv::bench::secondsOf;

constexpr const char* exportQuery = "SELECT id, customer, total, note FROM orders ORDER BY id";

// An agent whose one saved connection leads to `port`; exports go to a folder of its own.
struct ServerAgent {
  ServerAgent(domain::DatabaseEngine engine, int port, const std::string& user, const std::string& password) {
    store = std::move(*databases::DatabaseConnectionStore::open(std::nullopt, secrets));
    entry = databases::DatabaseConnectionEntry{domain::DatabaseConnectionID{qv::Uuid::random()},
                                               "orders",
                                               engine,
                                               "127.0.0.1",
                                               port,
                                               "app",
                                               user,
                                               domain::DatabaseEncryption::none,
                                               std::nullopt,
                                               false};
    if (!store->save(entry, qv::SecretBytes::fromText(password))) throw std::runtime_error("the entry was not saved");
    servers = databases::ServerDatabases::make(store, agent.executor());
    auto parts = qv::bench::databaseParts(agent, qv::bench::inMemoryWorkspaces(), folder.path());
    parts.servers = servers;
    agent.registerService(std::make_shared<agent::DatabaseAgentService>(std::move(parts)));
    simulator = devices.greeted(agent.pairedDevice());
  }
  ~ServerAgent() { agent.run(servers->shutDown()); }

  json source() const { return {{"connection", {{"id", entry.id.rawValue.text()}}}}; }
  json ask(wire::MessageType type, const json& request) {
    return qv::bench::askJson(devices, *simulator, type, request);
  }

  qv::test::TemporaryFolder folder;
  std::shared_ptr<databases::SecretItemDatabaseSecrets> secrets = std::make_shared<databases::SecretItemDatabaseSecrets>(
      std::make_shared<platform::InMemorySecretItems>(), std::string(databases::SecretItemDatabaseSecrets::agentService));
  std::shared_ptr<databases::DatabaseConnectionStore> store;
  databases::DatabaseConnectionEntry entry;
  qv::testing::AgentUnderTest agent;
  std::shared_ptr<databases::ServerDatabases> servers;
  qv::testing::SimulatedDevices devices;
  std::shared_ptr<qv::testing::DeviceSimulator> simulator;
};

// The export and the page, timed against `anchor` (a shell command writing the same rows to a file).
void measure(benchmark::State& state, ServerAgent& agent, const std::string& anchor, const std::string& anchorName) {
  const json request{{"source", agent.source()}, {"sql", exportQuery}, {"destination", "mac"}};
  double ours = 0, theirs = 0;
  std::int64_t rows = 0;
  for (auto _ : state) {
    ours += secondsOf([&] {
      rows = agent.ask(wire::MessageType::exportDatabaseQuery, request)["rows"].get<std::int64_t>();
    });
    theirs += secondsOf([&] {
      if (std::system(anchor.c_str()) != 0) state.SkipWithError((anchorName + " failed").c_str());
    });
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["ours_s"] = ours / runs;
  state.counters[anchorName + "_s"] = theirs / runs;
  state.counters["ratio_to_" + anchorName] = theirs > 0 ? ours / theirs : 0;

  // One 500-row page of the same query, on the session the previous request parked.
  const json page{{"source", agent.source()}, {"sql", exportQuery}, {"limit", 500}, {"offset", 50'000}};
  (void)agent.ask(wire::MessageType::runDatabaseQuery, page);
  double pages = 0;
  constexpr int pageRuns = 20;
  for (int run = 0; run < pageRuns; ++run)
    pages += secondsOf([&] { benchmark::DoNotOptimize(agent.ask(wire::MessageType::runDatabaseQuery, page)); });
  state.counters["pooled_page_500_ms"] = pages / pageRuns * 1000;
}

void BM_PostgreSQLExportOfAHundredThousandRowsVersusPsql(benchmark::State& state) {
  std::string whyNot;
  const auto server = PostgresServer::start(whyNot);
  if (!server) {
    state.SkipWithError(whyNot.c_str());
    return;
  }
  if (!server->psql("CREATE TABLE orders (id int PRIMARY KEY, customer text, total numeric(12, 2), note text);"
                    "INSERT INTO orders SELECT x, 'customer ' || x, x * 1.25, CASE WHEN x % 7 = 0 THEN "
                    "'said \"hello\", then left' ELSE 'plain note ' || x END FROM generate_series(1, 100000) x;"
                    "GRANT SELECT ON orders TO scram_user;",
                    "app")) {
    state.SkipWithError("the table could not be made");
    return;
  }
  const auto password = PostgresServer::passwordOf("scram_user");
  ServerAgent agent(domain::DatabaseEngine::postgresql, server->port(), "scram_user", password);
  const std::string anchor = "PGPASSWORD=" + password + " /usr/lib/postgresql/15/bin/psql -X -q --csv -h 127.0.0.1 -p " +
                             std::to_string(server->port()) + " -U scram_user -d app -c " +
                             databases::testing::shellQuoted(exportQuery) + " > " +
                             (agent.folder.path() / "anchor.csv").string();
  measure(state, agent, anchor, "psql");
}
BENCHMARK(BM_PostgreSQLExportOfAHundredThousandRowsVersusPsql)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MariaDBExportOfAHundredThousandRowsVersusMariadbBatch(benchmark::State& state) {
  std::string whyNot;
  const auto server = MariaDBServer::start(whyNot);
  if (!server) {
    state.SkipWithError(whyNot.c_str());
    return;
  }
  // The recursive fill needs more rounds than MariaDB's default 1,000, for this session only.
  if (!server->sql("SET SESSION max_recursive_iterations = 100000;"
                   "CREATE TABLE app.orders (id INT PRIMARY KEY, customer VARCHAR(40), total DECIMAL(12, 2), "
                   "note VARCHAR(80)) ENGINE=InnoDB;"
                   "INSERT INTO app.orders SELECT x, CONCAT('customer ', x), x * 1.25, IF(x % 7 = 0, 'said "
                   "\"hello\", then left', CONCAT('plain note ', x)) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION "
                   "ALL SELECT x + 1 FROM c WHERE x < 100000) SELECT x FROM c) AS n;")) {
    state.SkipWithError("the table could not be made");
    return;
  }
  const auto password = MariaDBServer::passwordOf("native_user");
  ServerAgent agent(domain::DatabaseEngine::mysql, server->port(), "native_user", password);
  const std::string anchor = "MYSQL_PWD=" + password + " mariadb --no-defaults --batch -h 127.0.0.1 -P " +
                             std::to_string(server->port()) + " -u native_user -D app -e " +
                             databases::testing::shellQuoted(exportQuery) + " > " +
                             (agent.folder.path() / "anchor.tsv").string();
  measure(state, agent, anchor, "mariadb");
}
BENCHMARK(BM_MariaDBExportOfAHundredThousandRowsVersusMariadbBatch)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
