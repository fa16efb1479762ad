// Database requests as a device makes them over loopback QUIC against a real agent: an export of
// 100,000 rows to CSV on this computer against the sqlite3 shell's CSV output of the same query in the
// same run, and the latency of a 500-row table page.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "DatabaseBenchSupport.h"
#include "support/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace qv;
using nlohmann::json;

using qv::bench::secondsOf;

// An agent serving one workspace that holds orders.db: 100,000 rows of a few columns.
struct DatabaseAgent {
  DatabaseAgent() {
    fs::create_directories(folder.path() / "shop");
    database = folder.path() / "shop/orders.db";
    const std::string create =
        "sqlite3 '" + database.string() +
        "' \"CREATE TABLE orders(id INTEGER PRIMARY KEY, customer TEXT, total REAL, note TEXT);"
        " WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000)"
        " INSERT INTO orders(customer, total, note) SELECT 'customer ' || x, x * 1.25,"
        " CASE WHEN x % 7 = 0 THEN 'said \"\"hello\"\", then left' ELSE 'plain note ' || x END FROM c;\"";
    if (std::system(create.c_str()) != 0) throw std::runtime_error("sqlite3 could not make the database");
    workspace = registry->add(folder.path() / "shop", "Shop", domain::AccessPolicy::readWrite)->id;
    agent.registerService(std::make_shared<agent::DatabaseAgentService>(
        qv::bench::databaseParts(agent, registry, folder.path())));
    simulator = devices.greeted(agent.pairedDevice());
  }

  json source() const {
    return {{"file", {{"workspace", workspace.rawValue.text()}, {"path", json::array({"orders.db"})}}}};
  }
  json ask(wire::MessageType type, const json& request) {
    return qv::bench::askJson(devices, *simulator, type, request);
  }

  qv::test::TemporaryFolder folder;
  fs::path database;
  std::shared_ptr<agent::WorkspaceRegistry> registry = qv::bench::inMemoryWorkspaces();
  domain::WorkspaceID workspace;
  qv::testing::AgentUnderTest agent;
  qv::testing::SimulatedDevices devices;
  std::shared_ptr<qv::testing::DeviceSimulator> simulator;
};

constexpr const char* exportQuery = "SELECT id, customer, total, note FROM orders";

void BM_ExportOfAHundredThousandRowsVersusSqlite3(benchmark::State& state) {
  DatabaseAgent agent;
  const json request{{"source", agent.source()}, {"sql", exportQuery}, {"destination", "mac"}};
  const std::string anchor = "sqlite3 -csv -header '" + agent.database.string() + "' '" + exportQuery +
                             "' > '" + (agent.folder.path() / "anchor.csv").string() + "'";
  double ours = 0, theirs = 0;
  std::int64_t rows = 0;
  for (auto _ : state) {
    ours += secondsOf([&] {
      rows = agent.ask(wire::MessageType::exportDatabaseQuery, request)["rows"].get<std::int64_t>();
    });
    theirs += secondsOf([&] { benchmark::DoNotOptimize(std::system(anchor.c_str())); });
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["ours_s"] = ours / runs;
  state.counters["sqlite3_s"] = theirs / runs;
  state.counters["ratio_to_sqlite3"] = theirs > 0 ? ours / theirs : 0;

  // The latency of one 500-row page of the same table, beside the export.
  const json page{{"source", agent.source()}, {"table", "orders"}, {"filters", json::array()}, {"limit", 500}, {"offset", 50'000}};
  double pages = 0;
  constexpr int pageRuns = 20;
  for (int run = 0; run < pageRuns; ++run) {
    pages +=
        secondsOf([&] { benchmark::DoNotOptimize(agent.ask(wire::MessageType::readDatabaseTable, page)); });
  }
  state.counters["page_500_ms"] = pages / pageRuns * 1000;
}
BENCHMARK(BM_ExportOfAHundredThousandRowsVersusSqlite3)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
