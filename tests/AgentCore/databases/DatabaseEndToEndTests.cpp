// The databases domain from a device's side: the database service over the SQLite back end in a real
// agent, reached by a simulated device over loopback QUIC, on database files made at test time.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "AgentCore/databases/DatabaseAgentService.h"
#include "AgentCore/databases/DatabaseExports.h"
#include "AgentCore/files/FileServiceFixture.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "DatabaseService/SQLiteDatabaseService.h"
#include "DatabaseService/SimulatorDatabaseService.h"
#include "SecurityKit/Crypto.h"
#include "support/AgentUnderTest.h"
#include "support/DeviceSimulator.h"

namespace qv::agent::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using wire::MessageType;

void runSql(const fs::path& file, const std::string& sql) {
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &handle), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(handle);
}

qv::Bytes digest(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  return security::crypto::sha256(security::crypto::viewOf(bytes));
}

// A statement that never ends by itself.
constexpr const char* runaway = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT max(x) FROM c";

class DatabasesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root("shop") / "data");
    fs::create_directories(root("archive"));
    runSql(root("shop") / "data/shop.db",
           "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT, note TEXT);"
           "CREATE INDEX items_name ON items(name);"
           "INSERT INTO items(name, note) VALUES ('pen', 'plain'), ('ink', '50%_off'), ('cup', '50% off');"
           "CREATE TABLE pairs(a INT, b INT, v TEXT, PRIMARY KEY (a, b)) WITHOUT ROWID;"
           "INSERT INTO pairs VALUES (1, 1, 'one'), (1, 2, 'two');"
           "CREATE TABLE log(entry TEXT);"
           "CREATE TABLE watched(id INTEGER PRIMARY KEY, v TEXT);"
           "INSERT INTO watched VALUES (1, 'a');"
           "CREATE TRIGGER audit AFTER UPDATE ON watched BEGIN INSERT INTO log VALUES (new.v); END;"
           "CREATE VIEW cheap AS SELECT name FROM items;");
    runSql(root("archive") / "old.sqlite", "CREATE TABLE t(a); INSERT INTO t VALUES (1);");
    struct timespec past[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ::utimensat(AT_FDCWD, (root("archive") / "old.sqlite").c_str(), past, 0);
    // A link that leads out of the workspace to a database outside it.
    runSql(temporary.path() / "outside.db", "CREATE TABLE secret(a); INSERT INTO secret VALUES ('x');");
    fs::create_symlink(temporary.path() / "outside.db", root("shop") / "escape.db");

    shop = add("shop", domain::AccessPolicy::readWrite);
    archive = add("archive", domain::AccessPolicy::readOnly);
    const auto executor = agent.executor();
    DatabaseAgentService::Parts parts;
    parts.registry = registry;
    parts.guardian = std::make_shared<const PathGuard>(std::make_shared<files::SystemFileSystem>());
    databaseJobs = concurrency::BlockingIOExecutor::make(executor, "quorvantel.databases", 2);
    parts.port = std::make_shared<databases::SQLiteDatabaseService>(databaseJobs);
    parts.simulators = std::make_shared<databases::SimulatorDatabaseService>(
        temporary.path() / "Devices", concurrency::BlockingIOExecutor::make(executor, "quorvantel.databases.simulators", 2));
    // Files for the device are checked as they are offered; the transfer itself is the transfer tests'.
    auto offer = [this](fs::path file)
        -> concurrency::Async<std::expected<contracts::DownloadStartDTO, domain::TransferError>> {
      offered.push_back(file);
      contracts::DownloadStartDTO start;
      start.transfer = qv::Uuid::random();
      start.size = static_cast<std::int64_t>(fs::file_size(file));
      co_return start;
    };
    parts.exports = std::make_shared<const DatabaseExports>(
        temporary.path() / "home/Downloads", temporary.path() / "exports", temporary.path() / "home",
        std::move(offer), [] { return qv::timestampFromMicroseconds(1'700'000'000'000'000); });
    agent.registerService(std::make_shared<DatabaseAgentService>(std::move(parts)));
    simulator = device.greeted(agent.pairedDevice());
  }

  fs::path root(const std::string& name) const { return fs::canonical(temporary.path()) / name; }
  domain::WorkspaceID add(const std::string& name, const domain::AccessPolicy& policy) {
    auto added = registry->add(root(name), name, policy);
    EXPECT_TRUE(added);
    return added ? added->id : domain::WorkspaceID{};
  }
  json fileSource(const domain::WorkspaceID& workspace, std::vector<std::string> path) const {
    return {{"file", {{"workspace", workspace.rawValue.text()}, {"path", path}}}};
  }
  json shopSource() const { return fileSource(shop, {"data", "shop.db"}); }

  // The answer as JSON, or the failure's code as a JSON string.
  json ask(MessageType type, const json& request,
           const std::shared_ptr<qv::testing::DeviceSimulator>& from = nullptr) {
    auto answer = device.await((from ? from : simulator)->requestJson(type, request.dump()));
    if (!answer) return answer.error().code();
    return json::parse(*answer);
  }
  json query(const std::string& sql, std::int64_t limit = 100) {
    return ask(MessageType::runDatabaseQuery, {{"source", shopSource()}, {"sql", sql}, {"limit", limit}});
  }
  json edit(const json& key, const std::string& table, const std::string& column, const json& previous,
            const json& value, const std::string& idempotencyKey) {
    return ask(MessageType::editDatabaseValue, {{"source", shopSource()},
                                                {"table", table},
                                                {"key", key},
                                                {"column", column},
                                                {"previous", previous},
                                                {"value", value},
                                                {"idempotencyKey", idempotencyKey}});
  }
  static json text(const std::string& value) { return {{"kind", "text"}, {"text", value}}; }

  qv::test::TemporaryFolder temporary;
  std::shared_ptr<WorkspaceRegistry> registry = std::make_shared<WorkspaceRegistry>(
      std::make_shared<files::InMemoryWorkspaceStorage>(), std::make_shared<FolderBookmarks>(),
      std::make_shared<files::SystemFileSystem>());
  domain::WorkspaceID shop;
  domain::WorkspaceID archive;
  qv::testing::AgentUnderTest agent;
  qv::testing::SimulatedDevices device;
  std::shared_ptr<qv::testing::DeviceSimulator> simulator;
  std::vector<fs::path> offered;
  std::shared_ptr<concurrency::BlockingIOExecutor> databaseJobs;
};

TEST_F(DatabasesEndToEnd, ListsCandidatesAndSchemasWithTheirEditability) {
  auto listed = ask(MessageType::listDatabases, json::object());
  ASSERT_TRUE(listed.is_object()) << listed;
  ASSERT_EQ(listed["databases"].size(), 2u) << listed;
  EXPECT_EQ(listed["databases"][0]["path"], json({"data", "shop.db"}));
  EXPECT_EQ(listed["databases"][1]["path"], json({"old.sqlite"}));
  EXPECT_EQ(listed["truncated"], false);

  auto schema = ask(MessageType::databaseTables, {{"source", shopSource()}});
  ASSERT_TRUE(schema.is_object()) << schema;
  EXPECT_EQ(schema["editable"], true);
  EXPECT_EQ(schema["objects"].size(), 5u);
  auto readOnly = ask(MessageType::databaseTables, {{"source", fileSource(archive, {"old.sqlite"})}});
  ASSERT_TRUE(readOnly.is_object()) << readOnly;
  EXPECT_FALSE(readOnly.contains("editable"));

  EXPECT_EQ(ask(MessageType::databaseTables, {{"source", fileSource(shop, {"escape.db"})}}),
            "OUTSIDE_WORKSPACE");
  EXPECT_EQ(ask(MessageType::databaseTables, {{"source", fileSource(shop, {"missing.db"})}}), "NOT_FOUND");
  EXPECT_EQ(ask(MessageType::databaseTables, {{"source", json::object()}}), "UNSUPPORTED_SOURCE");
  EXPECT_EQ(device.await(simulator->requestJson(MessageType::databaseTables, "not json")).error().code(),
            "MALFORMED_MESSAGE");
  auto viewer =
      device.greeted(agent.trust(qv::testing::SimulatedDevice::fresh("Viewer"), domain::CapabilitySet::view));
  EXPECT_EQ(ask(MessageType::listDatabases, json::object(), viewer), "NOT_PERMITTED_FOR_DEVICE");
}

TEST_F(DatabasesEndToEnd, PagesAndQueriesWithinTheirLimits) {
  auto search = ask(MessageType::readDatabaseTable, {{"source", shopSource()},
                                                     {"table", "ITEMS"},
                                                     {"filters", json::array()},
                                                     {"sort", {{"column", "name"}, {"descending", true}}},
                                                     {"offset", 0},
                                                     {"limit", 10},
                                                     {"search", "50%_off"}});
  ASSERT_TRUE(search.is_object()) << search;
  ASSERT_EQ(search["rows"].size(), 1u) << search;
  EXPECT_EQ(search["rows"][0][1]["text"], "ink");

  auto view = ask(MessageType::readDatabaseTable, {{"source", shopSource()},
                                                   {"table", "cheap"},
                                                   {"offset", 0},
                                                   {"limit", 1000},
                                                   {"filters", json::array()}});
  ASSERT_TRUE(view.is_object()) << view;
  EXPECT_EQ(view["rows"].size(), 3u);

  auto many =
      query("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000) SELECT x FROM c",
            10'000);
  ASSERT_TRUE(many.is_object()) << many;
  EXPECT_EQ(many["rows"].size(), 500u);
  EXPECT_EQ(many["stoppedBy"], "rows");
  EXPECT_EQ(query("PRAGMA table_info(items)")["rows"].size(), 3u);
  EXPECT_EQ(query(std::string(65'537, ' ')), "QUERY_REJECTED");
}

TEST_F(DatabasesEndToEnd, ReadOnlyCorpusIsRefusedAndTheFileStaysAsItWas) {
  const auto file = root("shop") / "data/shop.db";
  const auto before = digest(file);
  struct Case {
    std::string sql;
    std::string rejection;
  };
  const Case corpus[] = {
      {"INSERT INTO items(name) VALUES ('x')", "writes"},
      {"UPDATE items SET name = 'x'", "writes"},
      {"DELETE FROM items", "writes"},
      {"WITH x AS (SELECT 1) DELETE FROM items", "writes"},
      {"SELECT 1; DELETE FROM items", "multipleStatements"},
      {"ATTACH '" + (temporary.path() / "other.db").string() + "' AS other", "otherFile"},
      {"SELECT load_extension('/tmp/nothing')", "otherFile"},
      {"PRAGMA writable_schema = 1", "pragma"},
      {"PRAGMA user_version = 7", "pragma"},
      {"BEGIN", "writes"},
      {"SAVEPOINT s", "writes"},
      {"VACUUM INTO '" + (temporary.path() / "copy.db").string() + "'", "writes"},
      {"REINDEX items", "writes"},
      {"ANALYZE", "writes"},
  };
  for (const auto& c : corpus) {
    auto answer = device.await(
        simulator->requestJson(MessageType::runDatabaseQuery,
                               json({{"source", shopSource()}, {"sql", c.sql}, {"limit", 10}}).dump()));
    ASSERT_FALSE(answer) << c.sql;
    EXPECT_EQ(answer.error().code(), "QUERY_REJECTED") << c.sql;
    ASSERT_TRUE(answer.error().payload->details) << c.sql;
    EXPECT_EQ(answer.error().payload->details->rejection, c.rejection) << c.sql;
  }
  EXPECT_TRUE(
      query("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3) SELECT x FROM c")
          .is_object());
  EXPECT_EQ(digest(file), before);
  EXPECT_FALSE(fs::exists(temporary.path() / "copy.db"));
}

TEST_F(DatabasesEndToEnd, RunawayQueryStopsAtTheStatementTime) {
  auto started = std::chrono::steady_clock::now();
  auto stopped = device.await(simulator->requestJson(
      MessageType::runDatabaseQuery,
      json({{"source", shopSource()},
            {"sql", runaway},
            {"limit", 1}})
          .dump(),
      30s));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().code(), "QUERY_TIMEOUT");
  EXPECT_EQ(stopped.error().payload->details->limit, 5000);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
}

// A device that leaves while its query runs away frees the query's thread long before the statement
// time would have.
TEST_F(DatabasesEndToEnd, AQueryWhoseSessionEndsIsInterrupted) {
  auto leaving = device.greeted(simulator->device());
  const auto running = [this] {
    std::int64_t count = 0;
    auto read = [this, &count]() -> concurrency::Async<void> { count = co_await databaseJobs->runningCount(); };
    agent.run(read());
    return count;
  };
  auto answer = std::async(std::launch::async, [&] {
    return device.await(leaving->requestJson(
        MessageType::runDatabaseQuery,
        json({{"source", shopSource()},
              {"sql", runaway},
              {"limit", 1}})
            .dump(),
        30s));
  });
  for (int step = 0; step < 200 && running() == 0; ++step) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(running(), 1);
  const auto closed = std::chrono::steady_clock::now();
  device.await(leaving->close());
  EXPECT_FALSE(answer.get());
  while (running() != 0 && std::chrono::steady_clock::now() - closed < 10s) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(running(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - closed, 3s) << "the query ran on to its statement time";
}

TEST_F(DatabasesEndToEnd, CellEditsCompareSwapAndRepeatOnce) {
  const std::string key = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  EXPECT_EQ(edit({{"rowid", 1}}, "items", "name", text("pen"), text("quill"), key)["value"], text("quill"));
  // The same request again is answered from memory; the same key on another row is a new edit.
  EXPECT_EQ(edit({{"rowid", 1}}, "items", "name", text("pen"), text("quill"), key)["value"], text("quill"));
  EXPECT_EQ(edit({{"rowid", 2}}, "items", "name", text("ink"), text("quill"), key)["value"], text("quill"));

  auto stale = device.await(simulator->requestJson(MessageType::editDatabaseValue,
                                                   json({{"source", shopSource()},
                                                         {"table", "items"},
                                                         {"key", {{"rowid", 3}}},
                                                         {"column", "name"},
                                                         {"previous", text("mug")},
                                                         {"value", text("x")},
                                                         {"idempotencyKey", qv::Uuid::random().text()}})
                                                       .dump()));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code(), "VALUE_CHANGED");
  EXPECT_EQ(stale.error().payload->details->currentValue->text, "cup");

  const auto file = root("shop") / "data/shop.db";
  const auto before = digest(file);
  const auto fresh = [] { return qv::Uuid::random().text(); };
  EXPECT_EQ(edit({{"rowid", 1}}, "watched", "v", text("a"), text("b"), fresh()), "EDIT_REJECTED");
  EXPECT_EQ(edit({{"columns", {{{"column", "a"}, {"value", {{"kind", "integer"}, {"integer", 1}}}}}}},
                 "pairs", "v", text("one"), text("x"), fresh()),
            "EDIT_REJECTED");
  EXPECT_EQ(edit({{"rowid", 1}}, "pairs", "v", text("one"), text("x"), fresh()), "EDIT_REJECTED");
  EXPECT_EQ(edit(json::object(), "items", "name", text("quill"), text("x"), fresh()), "EDIT_REJECTED");
  EXPECT_EQ(digest(file), before);
  EXPECT_EQ(edit({{"columns",
                   {{{"column", "b"}, {"value", {{"kind", "integer"}, {"integer", 2}}}},
                    {{"column", "A"}, {"value", {{"kind", "integer"}, {"integer", 1}}}}}}},
                 "pairs", "v", text("two"), text("2"), fresh())["value"],
            text("2"));

  auto readOnly = ask(MessageType::editDatabaseValue, {{"source", fileSource(archive, {"old.sqlite"})},
                                                       {"table", "t"},
                                                       {"key", {{"rowid", 1}}},
                                                       {"column", "a"},
                                                       {"previous", {{"kind", "integer"}, {"integer", 1}}},
                                                       {"value", {{"kind", "integer"}, {"integer", 2}}},
                                                       {"idempotencyKey", fresh()}});
  EXPECT_EQ(readOnly, "READ_ONLY");
}

TEST_F(DatabasesEndToEnd, ExportsToThisComputerAndToTheDevice) {
  const json request{
      {"source", shopSource()}, {"sql", "SELECT name, note FROM items ORDER BY id"}, {"destination", "mac"}};
  auto saved = ask(MessageType::exportDatabaseQuery, request);
  ASSERT_TRUE(saved.is_object()) << saved;
  const std::string name =
      DatabaseExports::fileName("shop", qv::timestampFromMicroseconds(1'700'000'000'000'000));
  EXPECT_EQ(saved["fileName"], name);
  EXPECT_EQ(saved["savedPath"], "~/Downloads/" + name);
  EXPECT_EQ(saved["rows"], 3);
  EXPECT_FALSE(saved.contains("stoppedBy"));
  std::ifstream in(temporary.path() / "home/Downloads" / name, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "\xEF\xBB\xBFname,note\r\npen,plain\r\nink,50%_off\r\ncup,50% off\r\n");
  auto again = ask(MessageType::exportDatabaseQuery, request);
  EXPECT_EQ(again["fileName"], name.substr(0, name.size() - 4) + "-2.csv");

  json toDevice = request;
  toDevice["destination"] = "device";
  ASSERT_TRUE(registry->setAllowsExport(false, shop));
  EXPECT_EQ(ask(MessageType::exportDatabaseQuery, toDevice), "EXPORT_NOT_ALLOWED");
  ASSERT_TRUE(registry->setAllowsExport(true, shop));
  auto offeredAnswer = ask(MessageType::exportDatabaseQuery, toDevice);
  ASSERT_TRUE(offeredAnswer.is_object()) << offeredAnswer;
  EXPECT_EQ(offeredAnswer["fileName"], name);
  EXPECT_FALSE(offeredAnswer.contains("savedPath"));
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0].parent_path(), temporary.path() / "exports");
  EXPECT_EQ(offeredAnswer["download"]["size"], static_cast<std::int64_t>(fs::file_size(offered[0])));
}

// No simulator runs here; a fabricated devices folder stands in for one.
TEST_F(DatabasesEndToEnd, SimulatorStoresAreListedAndReadButNeverLeaveTheirContainer) {
  EXPECT_EQ(ask(MessageType::listSimulatorDatabases, json::object()), json({{"stores", json::array()}, {"truncated", false}}));
  const auto udid = qv::Uuid::random();
  const auto deviceFolder = temporary.path() / "Devices" / udid.text();
  fs::create_directories(deviceFolder);
  {
    std::ofstream(deviceFolder / "device.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>name</key>)"
           R"(<string>iPhone 15</string><key>state</key><integer>3</integer></dict></plist>)";
  }
  const auto writeContainer = [&](const std::string& folder, const std::string& identifier) {
    const auto directory = deviceFolder / "data/Containers/Data/Application" / folder;
    fs::create_directories(directory / "Documents");
    std::ofstream(directory / ".com.apple.mobile_container_manager.metadata.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
           R"(<key>MCMMetadataIdentifier</key><string>)"
        << identifier << "</string></dict></plist>";
    runSql(directory / "Documents/app.db", "CREATE TABLE notes(v TEXT); INSERT INTO notes VALUES ('hello');");
    return directory;
  };
  const auto app = writeContainer("A", "com.example.notes");
  writeContainer("B", "com.apple.Maps");
  fs::create_symlink(app / "Documents/app.db", app / "Documents/linked.db");

  auto listed = ask(MessageType::listSimulatorDatabases, json::object());
  ASSERT_EQ(listed["stores"].size(), 1u) << listed;
  const auto& store = listed["stores"][0];
  EXPECT_EQ(store["path"], json({"Documents", "app.db"}));
  EXPECT_EQ(store["deviceName"], "iPhone 15");
  const json reference{{"device", store["device"]}, {"container", store["container"]}, {"path", store["path"]}};
  const json source{{"simulator", reference}};
  auto page = ask(MessageType::runDatabaseQuery, {{"source", source}, {"sql", "SELECT v FROM notes"}, {"limit", 10}});
  ASSERT_TRUE(page.is_object()) << page;
  EXPECT_EQ(page["rows"].size(), 1u);
  auto schema = ask(MessageType::databaseTables, {{"source", source}});
  ASSERT_TRUE(schema.is_object()) << schema;
  EXPECT_FALSE(schema.value("editable", false)) << schema;
  json escaping = reference;
  escaping["path"] = {"Documents", "..", "..", "B", "Documents", "app.db"};
  EXPECT_EQ(ask(MessageType::databaseTables, {{"source", {{"simulator", escaping}}}}), "NOT_FOUND");
  agent.setSwitch(domain::AgentAbility::readSimulatorDatabases, false);
  EXPECT_EQ(ask(MessageType::listSimulatorDatabases, json::object()), "DISABLED_ON_MAC");
}

}  // namespace
}  // namespace qv::agent::testing
