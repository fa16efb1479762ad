// The agent as a person runs it: the real program, headless, in a temporary home, paired from the
// invitation it prints, reached by a simulated device over loopback QUIC, stopped with SIGTERM and started
// again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AgentProgram.h"
#include "AgentCore/workspaces/FolderBookmarks.h"
#include "AgentCore/workspaces/WorkspaceRegistry.h"
#include "DatabaseService/servers/DatabaseConnectionStore.h"
#include "FileService/WorkspaceStorage.h"
#include "ProgramDevices.h"
#include "SecurityKit/DeviceKeyStore.h"
#include "SecurityKit/Pairing.h"
#include "support/OutsidePhone.h"
#include "support/RendezvousNode.h"
#include "TerminalService/SandboxProfile.h"
#include "WireProtocol/ControlEvents.h"
#include "WireProtocol/LatencyEcho.h"
#include "WireProtocol/WireCodec.h"
#include "contracts/ManagedProcessContracts.h"
#include "platform/secrets/SecretStore.h"
#include "platform/settings/SettingsStore.h"
#include "contracts/TerminalContracts.h"
#include "support/DeviceSimulator.h"
#include "support/PostgresServer.h"
#include "support/TemporaryFolder.h"
#include "support/TerminalAttachment.h"

extern char** environ;

namespace qv::app {
namespace {

using namespace std::chrono_literals;
using qv::testing::DeviceSimulator;
using qv::testing::SimulatedDevice;
using wire::MessageType;
namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

TEST(AgentProgram, PairsServesStopsInOrderKeepsTheDeviceAcrossARestartAndRevokesIt) {
  test::TemporaryFolder home;
  qv::testing::SimulatedDevices devices;
  SimulatedDevice phone;

  {
    AgentProgram agent(home.path(), {"--headless", "--pair"});
    pairPhone(agent, devices, phone);
    if (::testing::Test::HasFatalFailure()) return;
    std::shared_ptr<DeviceSimulator> simulator;
    try {
      simulator = devices.greeted(phone);
    } catch (const std::exception& failure) {
      FAIL() << failure.what() << "\n" << agent.printed();
    }
    auto echo = devices.await(simulator->request<wire::LatencyEchoPayload>(MessageType::latencyEcho,
                                                                           wire::LatencyEchoPayload{7}));
    ASSERT_TRUE(echo) << echo.error().text();
    EXPECT_EQ(echo->sequence, 7);
    auto journal = devices.await(simulator->requestJson(MessageType::agentJournal, R"({"limit":10})"));
    ASSERT_TRUE(journal) << journal.error().text();
    EXPECT_NE(journal->find("\"entries\""), std::string::npos) << *journal;

    agent.signal(SIGTERM);
    EXPECT_TRUE(exitedCleanly(agent.waitForExit(30s))) << agent.printed();
    EXPECT_TRUE(agent.waitForLine("^stopped$", 5s)) << agent.printed();
    auto farewell = devices.await(simulator->closedByAgent(10s));
    EXPECT_TRUE(farewell) << "the live session outlived the agent";
  }

  // The data folder is the owner's alone; its secrets are readable by the owner only.
  const fs::path data = home.path() / "data" / "Quorvantel Agent";
  ASSERT_TRUE(fs::is_directory(data));
  EXPECT_EQ(modeOf(data), 0700u);
  int secrets = 0;
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    if (entry.is_symlink()) continue;
    if (entry.is_directory()) {
      EXPECT_EQ(modeOf(entry.path()), 0700u) << entry.path();
    } else if (entry.path().parent_path().filename() == "secrets") {
      ++secrets;
      EXPECT_EQ(modeOf(entry.path()), 0600u) << entry.path();
    }
  }
  EXPECT_GT(secrets, 0) << "the agent's identity was not kept in the secret store";

  {
    AgentProgram agent(home.path(), {"--headless"});
    addressWhenReady(agent, phone);
    if (::testing::Test::HasFatalFailure()) return;
    auto simulator = devices.greeted(phone);  // still trusted, with the same agent key pinned
    auto echo = devices.await(simulator->request<wire::LatencyEchoPayload>(MessageType::latencyEcho,
                                                                           wire::LatencyEchoPayload{8}));
    ASSERT_TRUE(echo) << echo.error().text();

    agent.type("devices");
    ASSERT_TRUE(agent.waitForLine("^  " + phone.id().rawValue + "  ", 10s)) << agent.printed();
    agent.type("revoke " + phone.id().rawValue);
    auto farewell = devices.await(simulator->closedByAgent(15s));
    ASSERT_TRUE(farewell) << farewell.error().text() << "\n" << agent.printed();
    ASSERT_TRUE(*farewell);
    EXPECT_EQ(**farewell, "ACCESS_REVOKED");
    EXPECT_FALSE(devices.connect(phone)) << "a revoked device's key still opened a link";

    agent.type("quit");
    const auto status = agent.waitForExit(30s);
    EXPECT_TRUE(exitedCleanly(status)) << (status ? *status : -1) << "\n" << agent.printed();
  }
}

// The agent killed outright leaves its terminal sessions to the session holder, whose shells go on
// without it; the next agent adopts them with their ids, and the device attaches again from its last
// chunk, told of the output it missed, and types into the same shells, the sandboxed one still sandboxed;
// addresses the shell opens reach the device before and after. An orderly stop after that hands them
// over with their title, screen modes and link token.
TEST(AgentProgram, AKilledAgentLeavesItsTerminalsToTheHolderAndTheNextOneGivesThemBack) {
  test::TemporaryFolder home;
  HoldersBelow holders(home.path());
  qv::testing::SimulatedDevices devices;
  SimulatedDevice phone;
  pairThenQuit(home.path(), devices, phone);
  if (::testing::Test::HasFatalFailure()) return;

  // Two folders for terminals, added the way the settings add them; the second is read-only, so its
  // terminal runs in the sandbox where the sandbox tool can run.
  const fs::path project = home.path() / "project";
  const fs::path shelf = home.path() / "shelf";
  fs::create_directories(project);
  fs::create_directories(shelf);
  const auto projectID = addWorkspace(home.path(), project, "Project", domain::AccessPolicy::readWrite);
  const auto shelfID = addWorkspace(home.path(), shelf, "Shelf", domain::AccessPolicy::readOnly);
  if (::testing::Test::HasFailure()) return;
  const bool sandboxed = terminal::SandboxProfile::isAvailable();

  qv::testing::Screen producer;
  qv::testing::Screen reader;
  contracts::TerminalSessionDTO producing;
  contracts::TerminalSessionDTO reading;
  {
    AgentProgram agent(home.path(), {"--headless"});
    addressWhenReady(agent, phone);
    if (::testing::Test::HasFatalFailure()) return;
    // The holder step comes before the agent is ready; the pairing run's holder may still be ending.
    ASSERT_TRUE(agent.waitForLine("session holder connected", 30s)) << agent.printed();
    auto device = devices.greeted(phone);
    const auto open = [&](const domain::WorkspaceID& workspace) {
      auto opened = devices.await(device->request<contracts::TerminalSessionDTO>(
          MessageType::openTerminal, contracts::OpenSessionRequest{workspace.rawValue, std::nullopt, {80, 24}}));
      if (!opened) throw std::runtime_error(opened.error().text() + "\n" + agent.printed());
      return *opened;
    };
    const auto attach = [&](const contracts::TerminalSessionDTO& session) {
      auto stream = devices.await(device->stream(MessageType::attachTerminal,
                                                 contracts::AttachSessionRequest{session.id, std::nullopt, true, true}));
      if (!stream) throw std::runtime_error(stream.error().text());
      return std::move(*stream);
    };
    producing = open(projectID);
    reading = open(shelfID);
    EXPECT_EQ(reading.isSandboxed, sandboxed);
    auto producerStream = attach(producing);
    auto readerStream = attach(reading);
    ASSERT_TRUE(qv::testing::typeInto(devices, *device, *readerStream, "echo shell-$$\n"));
    qv::testing::readUntil(devices, *readerStream, reader, [](const qv::testing::Screen& shown) {
      return std::regex_search(shown.output, std::regex("shell-[0-9]+\r\n"));
    });
    // The login shell (bash here) has read the system's profile, which sets PATH anew; an address a
    // program opens still reaches the device.
    ASSERT_TRUE(qv::testing::typeInto(devices, *device, *producerStream, "xdg-open https://example.com/first-agent\n"));
    qv::testing::readUntilLink(devices, *producerStream, producer, "https://example.com/first-agent");
    ASSERT_TRUE(qv::testing::typeInto(devices, *device, *producerStream,
                                      "echo shell-$$; for i in $(seq 1 150); do echo line-$i; sleep 0.02; done\n"));
    qv::testing::readUntilText(devices, *producerStream, producer, "line-20\r\n", 30s);

    agent.signal(SIGKILL);
    const auto status = agent.waitForExit(10s);
    ASSERT_TRUE(status && WIFSIGNALED(*status)) << agent.printed();
  }
  ASSERT_FALSE(holders.find().empty()) << "no session holder kept the shells";
  // The holder runs in its own small program beside the agent's, which maps neither the desktop
  // toolkit nor the transport's TLS.
  for (const pid_t holder : holders.find()) {
    const auto procFolder = fs::path("/proc") / std::to_string(holder);
    std::error_code failed;
    EXPECT_EQ(fs::read_symlink(procFolder / "exe", failed), fs::canonical(QV_HOLDER_PROGRAM));
    const std::string mapped = procText(procFolder / "maps");
    for (const char* library : {"libQt6", "libgnutls", "libngtcp2", "libavahi"}) {
      EXPECT_EQ(mapped.find(library), std::string::npos) << "the holder maps " << library;
    }
  }
  // The loop goes on with nobody but the holder reading it.
  std::this_thread::sleep_for(1s);

  const auto shellOf = [](const std::string& output) {
    std::smatch match;
    return std::regex_search(output, match, std::regex("shell-([0-9]+)\r\n")) ? match[1].str() : std::string();
  };
  {
    AgentProgram agent(home.path(), {"--headless"});
    addressWhenReady(agent, phone);
    if (::testing::Test::HasFatalFailure()) return;
    auto device = devices.greeted(phone);

    std::set<qv::Uuid> ids;
    for (const auto& session : listedSessions(devices, *device)) ids.insert(session.id);
    EXPECT_EQ(ids, (std::set<qv::Uuid>{producing.id, reading.id})) << agent.printed();

    auto again = devices.await(device->stream(MessageType::attachTerminal,
                                              contracts::AttachSessionRequest{producing.id, producer.lastSequence, true, false}));
    ASSERT_TRUE(again) << again.error().text() << "\n" << agent.printed();
    qv::testing::Screen after;
    qv::testing::readUntilText(devices, **again, after, "line-150\r\n", 30s);
    EXPECT_EQ(after.firstTruncatedBefore, true);
    // Nothing comes twice, and from the first line after the gap every line follows in order.
    const std::string all = producer.output + after.output;
    int first = 150;
    while (first > 1 && after.output.find("line-" + std::to_string(first - 1) + "\r\n") != std::string::npos) --first;
    std::size_t at = 0;
    for (int line = 1; line <= 150; ++line) {
      const std::string text = "line-" + std::to_string(line) + "\r\n";
      const auto found = all.find(text);
      if (found != std::string::npos) {
        EXPECT_EQ(all.find(text, found + 1), std::string::npos) << text << " twice";
      }
      if (line >= first) {
        const auto next = after.output.find(text, at);
        EXPECT_NE(next, std::string::npos) << text << " missing or out of order";
        if (next != std::string::npos) at = next + text.size();
      }
    }
    // Typing reaches the same shell.
    ASSERT_TRUE(qv::testing::typeInto(devices, *device, **again, "echo shell-$$\n"));
    qv::testing::readUntil(devices, **again, after, [&](const qv::testing::Screen& shown) {
      return shellOf(shown.output) == shellOf(producer.output);
    });
    EXPECT_EQ(shellOf(after.output), shellOf(producer.output));
    // The adopted session kept its link token: the shell's opener still reaches the device.
    ASSERT_TRUE(qv::testing::typeInto(devices, *device, **again, "xdg-open https://example.com/after-kill\n"));
    qv::testing::readUntilLink(devices, **again, after, "https://example.com/after-kill");

    // The read-only folder's shell is the same one and still cannot write there.
    auto readerAgain = devices.await(device->stream(
        MessageType::attachTerminal, contracts::AttachSessionRequest{reading.id, reader.lastSequence, false, false}));
    ASSERT_TRUE(readerAgain) << readerAgain.error().text();
    qv::testing::Screen readerAfter;
    ASSERT_TRUE(qv::testing::typeInto(devices, *device, **readerAgain, "echo shell-$$; touch probe; echo write-rc=$?\n"));
    // The typed line comes back first; the answer is the line with a number.
    qv::testing::readUntil(devices, **readerAgain, readerAfter, [](const qv::testing::Screen& shown) {
      return std::regex_search(shown.output, std::regex("write-rc=[0-9]+\r\n"));
    });
    EXPECT_EQ(shellOf(readerAfter.output), shellOf(reader.output));
    if (sandboxed) {
      EXPECT_EQ(readerAfter.output.find("write-rc=0"), std::string::npos) << readerAfter.output;
      EXPECT_FALSE(fs::exists(shelf / "probe"));
    }

    // A title and the alternate screen, then an orderly stop: the sessions are handed over.
    ASSERT_TRUE(qv::testing::typeInto(devices, *device, **again,
                                      "printf '\\033]0;kept-title\\007\\033[?1049h'; echo alternate-$((1+1))\n"));
    qv::testing::readUntil(devices, **again, after, [](const qv::testing::Screen& shown) {
      return shown.output.find("alternate-2\r\n") != std::string::npos;
    });
    ASSERT_NE(after.output.find("alternate-2\r\n"), std::string::npos) << after.output;
    agent.signal(SIGTERM);
    ASSERT_TRUE(exitedCleanly(agent.waitForExit(30s))) << agent.printed();
  }

  // The next agent gives them back with their title, and the screen it repaints is the alternate one.
  {
    AgentProgram agent(home.path(), {"--headless"});
    addressWhenReady(agent, phone);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(agent.waitForLine("session holder connected", 30s)) << agent.printed();
    auto device = devices.greeted(phone);
    std::optional<std::string> title;
    for (const auto& session : listedSessions(devices, *device)) {
      if (session.id == producing.id) title = session.title;
    }
    EXPECT_EQ(title, "kept-title");
    auto repainted = devices.await(
        device->stream(MessageType::attachTerminal, contracts::AttachSessionRequest{producing.id, std::nullopt, true, true}));
    ASSERT_TRUE(repainted) << repainted.error().text();
    // The first chunk is the repainted screen alone.
    qv::testing::Screen screen;
    qv::testing::readUntil(devices, **repainted, screen, [](const qv::testing::Screen& shown) { return !shown.output.empty(); });
    EXPECT_NE(screen.output.find("\x1b[?1049h"), std::string::npos) << ::testing::PrintToString(screen.output);
    // The link token came over with the session.
    ASSERT_TRUE(qv::testing::typeInto(devices, *device, **repainted, "xdg-open https://example.com/after-hand-off\n"));
    qv::testing::readUntilLink(devices, **repainted, screen, "https://example.com/after-hand-off");

    for (const auto& session : {producing.id, reading.id}) {
      auto closed = devices.await(
          device->request<contracts::AcknowledgementDTO>(MessageType::closeTerminal, contracts::CloseSessionRequest{session}));
      EXPECT_TRUE(closed) << closed.error().text();
    }
    agent.type("quit");
    EXPECT_TRUE(exitedCleanly(agent.waitForExit(30s))) << agent.printed();
  }
}

// The output of the sqlite3 shell for one statement on the file, one line per row.
std::vector<std::string> sqliteLines(const fs::path& file, const std::string& sql) {
  const std::string command = "sqlite3 -separator '|' '" + file.string() + "' \"" + sql + "\"";
  std::vector<std::string> lines;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  ::pclose(pipe);
  return lines;
}

// The agent killed outright in the middle of a run of cell edits leaves the file whole: it passes
// SQLite's integrity check, and every cell holds its old or its new value, the new one wherever the
// device was told its edit was applied.
TEST(AgentProgram, AKilledAgentLeavesTheDatabaseItWasEditingWhole) {
  test::TemporaryFolder home;
  HoldersBelow holders(home.path());
  qv::testing::SimulatedDevices devices;
  SimulatedDevice phone;
  pairThenQuit(home.path(), devices, phone);
  if (::testing::Test::HasFatalFailure()) return;
  constexpr int rows = 400;
  const fs::path shop = home.path() / "shop";
  fs::create_directories(shop);
  const fs::path file = shop / "cells.db";
  sqliteLines(file, "CREATE TABLE cells(id INTEGER PRIMARY KEY, v TEXT);"
                    " WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 400)"
                    " INSERT INTO cells SELECT x, 'old-' || x FROM c;");
  ASSERT_EQ(sqliteLines(file, "SELECT count(*) FROM cells"), std::vector<std::string>{"400"});
  const auto shopID = addWorkspace(home.path(), shop, "Shop", domain::AccessPolicy::readWrite);
  if (::testing::Test::HasFailure()) return;

  std::vector<int> applied;
  {
    AgentProgram agent(home.path(), {"--headless"});
    addressWhenReady(agent, phone);
    if (::testing::Test::HasFatalFailure()) return;
    auto device = devices.greeted(phone);
    std::atomic<int> answered{0};
    auto edits = std::async(std::launch::async, [&] {
      std::vector<int> done;
      for (int row = 1; row <= rows; ++row) {
        const std::string request =
            R"({"source":{"file":{"workspace":")" + shopID.rawValue.text() + R"(","path":["cells.db"]}},)" +
            R"("table":"cells","key":{"rowid":)" + std::to_string(row) + R"(},"column":"v",)" +
            R"("previous":{"kind":"text","text":"old-)" + std::to_string(row) + R"("},)" +
            R"("value":{"kind":"text","text":"new-)" + std::to_string(row) + R"("},)" +
            R"("idempotencyKey":")" + qv::Uuid::random().text() + R"("})";
        try {
          auto answer = devices.await(device->requestJson(MessageType::editDatabaseValue, request, 10s), 20s);
          if (!answer) break;
        } catch (const std::exception&) {
          break;
        }
        done.push_back(row);
        ++answered;
      }
      return done;
    });
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (answered < 20 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    agent.signal(SIGKILL);
    ASSERT_TRUE(agent.waitForExit(10s));
    applied = edits.get();
  }
  ASSERT_GE(applied.size(), 20u);
  EXPECT_LT(applied.size(), static_cast<std::size_t>(rows)) << "the agent was not killed during the edits";

  EXPECT_EQ(sqliteLines(file, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  const auto lines = sqliteLines(file, "SELECT id, v FROM cells ORDER BY id");
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(rows));
  for (int row = 1; row <= rows; ++row) {
    const std::string& line = lines[static_cast<std::size_t>(row - 1)];
    const std::string id = std::to_string(row);
    const bool told = std::find(applied.begin(), applied.end(), row) != applied.end();
    if (told) {
      EXPECT_EQ(line, id + "|new-" + id);
    } else {
      EXPECT_TRUE(line == id + "|old-" + id || line == id + "|new-" + id) << line;
    }
  }
}

// The agent killed outright while a device's change waits on a PostgreSQL server and the owner adds
// connections: the server rolls the change back, and the saved connections read whole, as they were
// before some save or after it.
TEST(AgentProgram, AKilledAgentLeavesItsServerChangeRolledBackAndItsConnectionsWhole) {
  std::string whyNot;
  const auto server = databases::testing::PostgresServer::start(whyNot);
  if (!server) GTEST_SKIP() << whyNot;
  ASSERT_TRUE(server->psql("CREATE TABLE pair (id int PRIMARY KEY, n int); INSERT INTO pair VALUES (1, 0), (2, 0);"
                           "GRANT ALL ON pair TO scram_user;",
                           "app"));
  test::TemporaryFolder home;
  HoldersBelow holders(home.path());
  qv::testing::SimulatedDevices devices;
  SimulatedDevice phone;
  pairThenQuit(home.path(), devices, phone);
  if (::testing::Test::HasFatalFailure()) return;

  // Saved the way the settings save one, while no agent runs, with changes allowed.
  const fs::path data = home.path() / "data" / "Quorvantel Agent";
  const auto openStore = [&data] {
    return databases::DatabaseConnectionStore::open(
        data / "database-connections.json",
        std::make_shared<databases::SecretItemDatabaseSecrets>(
            std::make_shared<platform::SecretStore>(platform::SecretStore::folderIn(data)),
            std::string(databases::SecretItemDatabaseSecrets::agentService)));
  };
  const databases::DatabaseConnectionEntry entry{domain::DatabaseConnectionID{qv::Uuid::random()},
                                                 "pairs",
                                                 domain::DatabaseEngine::postgresql,
                                                 "127.0.0.1",
                                                 server->port(),
                                                 "app",
                                                 "scram_user",
                                                 domain::DatabaseEncryption::none,
                                                 std::nullopt,
                                                 true};
  {
    auto store = openStore();
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->save(entry, qv::SecretBytes::fromText(databases::testing::PostgresServer::passwordOf("scram_user"))));
  }
  platform::FileSettingsStore(data / "settings.json").set("permissions.changeDatabases", true);

  constexpr int additions = 40;
  {
    AgentProgram agent(home.path(), {"--headless"});
    addressWhenReady(agent, phone);
    if (::testing::Test::HasFatalFailure()) return;
    auto device = devices.greeted(phone);
    // Row 1 changes first; row 2 then waits 3 s before it does.
    const std::string request =
        R"({"source":{"connection":{"id":")" + entry.id.rawValue.text() + R"("}},)" +
        R"("sql":"UPDATE pair SET n = n + 1 + CASE WHEN id = 2 THEN (SELECT 0 FROM pg_sleep(3)) ELSE 0 END",)" +
        R"("idempotencyKey":")" + qv::Uuid::random().text() + R"("})";
    // What the device heard, or "" when nothing came.
    auto change = std::async(std::launch::async, [&]() -> std::string {
      try {
        auto answer = devices.await(device->requestJson(MessageType::databaseChanged, request, 20s), 30s);
        return answer ? *answer : answer.error().code();
      } catch (const std::exception&) {
        return "";
      }
    });
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (server->psql("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'Quorvantel' AND "
                        "backend_xid IS NOT NULL") != "1\n") {
      if (std::chrono::steady_clock::now() > until) {
        agent.signal(SIGKILL);
        FAIL() << "the change did not begin: " << change.get() << "\n" << agent.printed();
      }
      std::this_thread::sleep_for(20ms);
    }
    for (int number = 0; number < additions; ++number)
      agent.type("databases add postgres://someone@127.0.0.1:" + std::to_string(6000 + number) + "/extra");
    (void)agent.waitForLine("^saved ", 10s);
    agent.signal(SIGKILL);
    ASSERT_TRUE(agent.waitForExit(10s));
    const auto heard = change.get();
    EXPECT_TRUE(heard.empty() || !heard.starts_with("{")) << "the change was answered before the agent was killed";
  }

  // The server ends the orphaned transaction once the statement is over and finds its client gone.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (server->psql("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'Quorvantel'") != "0\n" &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server->psql("SELECT sum(n) FROM pair", "app"), "0\n");

  auto store = openStore();
  ASSERT_TRUE(store) << "database-connections.json does not read";
  EXPECT_EQ((*store)->entry(entry.id), entry);
  // The additions are saved in turn: whatever the file holds of them is a first run of them, in order.
  std::vector<std::int64_t> ports;
  for (const auto& saved : (*store)->list())
    if (saved.id != entry.id) ports.push_back(saved.port);
  EXPECT_LE(ports.size(), static_cast<std::size_t>(additions));
  for (std::size_t index = 0; index < ports.size(); ++index)
    EXPECT_EQ(ports[index], static_cast<std::int64_t>(6000 + index));
}

// Whether `pid` is there and not a zombie (a process the killed agent left is reaped by whoever adopts it).
bool running(std::int32_t pid) {
  const std::string stat = procText("/proc/" + std::to_string(pid) + "/stat");
  const auto end = stat.rfind(") ");
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

// The owner answers on standard input: a definition denied is refused, one allowed runs; a
// process the killed agent left running after one automatic restart is put to the owner at the next
// start, taken over, and stopped by the device.
TEST(AgentProgram, TheOwnerAnswersAboutManagedProcessesOnStandardInput) {
  test::TemporaryFolder home;
  HoldersBelow holders(home.path());
  qv::testing::SimulatedDevices devices;
  SimulatedDevice phone;
  pairThenQuit(home.path(), devices, phone);
  if (::testing::Test::HasFatalFailure()) return;
  const fs::path project = home.path() / "project";
  fs::create_directories(project);
  const auto projectID = addWorkspace(home.path(), project, "Project", domain::AccessPolicy::readWrite);
  if (::testing::Test::HasFailure()) return;
  // The owner lets devices manage processes, as the settings window does.
  platform::FileSettingsStore(home.path() / "data" / "Quorvantel Agent" / "settings.json")
      .set("permissions.manageProcesses", true);
  // Fails once, then runs: the second launch is an automatic restart.
  const std::string script =
      "import os, sys, time; os.path.exists('ran') or (open('ran', 'w').close(), sys.exit(3)); time.sleep(600)";
  const auto definition = [&](const std::string& name) {
    return R"({"name":")" + name + R"(","definition":{"command":"/usr/bin/python3","arguments":["-c",")" + script +
           R"("],"workspace":")" + projectID.rawValue.text() +
           R"(","directory":[],"environment":{}},"restartPolicy":{"kind":"onFailure","maxAttempts":3,"backoffMilliseconds":10},"token":")" +
           qv::Uuid::random().text() + R"("})";
  };
  const auto command = [](const qv::Uuid& process, const std::string& action) {
    return R"({"process":")" + process.text() + R"(","action":")" + action + R"(","token":")" +
           qv::Uuid::random().text() + R"("})";
  };
  const auto listed = [&](DeviceSimulator& device) {
    auto list = devices.await(device.request<contracts::ManagedProcessListDTO>(MessageType::listManagedProcesses,
                                                                                contracts::EmptyRequest{}));
    if (!list) throw std::runtime_error(list.error().text());
    return list->processes;
  };

  std::int32_t left = 0;
  qv::Uuid server;
  {
    AgentProgram agent(home.path(), {"--headless"});
    addressWhenReady(agent, phone);
    if (::testing::Test::HasFatalFailure()) return;
    auto device = devices.greeted(phone);
    auto refused = std::async(std::launch::async, [&] {
      return devices.await(device->requestJson(MessageType::defineManagedProcess, definition("refused"), 90s), 120s);
    });
    if (!agent.waitForLine("^Allow \u201Crefused\u201D to run\\?$")) {
      auto answer = refused.get();
      FAIL() << "the owner was not asked: " << (answer ? *answer : answer.error().text()) << "\n" << agent.printed();
    }
    ASSERT_TRUE(agent.waitForLine("^Type allow or deny\\.$")) << agent.printed();
    agent.type("deny");
    auto denied = refused.get();
    ASSERT_FALSE(denied);
    EXPECT_NE(denied.error().text().find("DEFINITION_NOT_CONFIRMED"), std::string::npos) << denied.error().text();

    auto allowed = std::async(std::launch::async, [&] {
      return devices.await(device->requestJson(MessageType::defineManagedProcess, definition("server"), 90s), 120s);
    });
    ASSERT_TRUE(agent.waitForLine("^Allow \u201Cserver\u201D to run\\?$")) << agent.printed();
    agent.type("allow");
    auto defined = allowed.get();
    ASSERT_TRUE(defined) << defined.error().text();
    server = wire::WireCodec().decode<contracts::ManagedProcessDTO>(qv::Bytes::fromText(*defined).span())->id;
    ASSERT_TRUE(devices.await(device->requestJson(MessageType::managedProcessCommand, command(server, "start"))));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto processes = listed(*device);
      ASSERT_EQ(processes.size(), 1u);
      const auto& state = processes[0].state;
      if (state.kind == contracts::ManagedProcessStateDTO::Kind::running && processes[0].lastExit && state.pid) {
        left = *state.pid;
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_GT(left, 0) << "the server was not restarted\n" << agent.printed();
    // The restart is recorded as the last run a moment after it is seen; a kill before that leaves nothing
    // for the next start to find.
    const fs::path stored = home.path() / "data" / "Quorvantel Agent" / "managed-processes.json";
    const std::regex recorded("\"lastPID\"\\s*:\\s*" + std::to_string(left) + "\\b");
    const auto recordedBy = std::chrono::steady_clock::now() + 60s;
    const auto isRecorded = [&] {
      std::ifstream file(stored);
      const std::string text((std::istreambuf_iterator<char>(file)), {});
      return std::regex_search(text, recorded);
    };
    while (!isRecorded() && std::chrono::steady_clock::now() < recordedBy) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(isRecorded()) << "the restart was not recorded as the last run";
    agent.signal(SIGKILL);
    ASSERT_TRUE(agent.waitForExit(10s));
  }
  ASSERT_TRUE(running(left)) << "the managed process ended with the agent";

  {
    AgentProgram agent(home.path(), {"--headless"});
    ASSERT_TRUE(agent.waitForLine("^\u201Cserver\u201D outlived the previous run$")) << agent.printed();
    ASSERT_TRUE(agent.waitForLine("^Process " + std::to_string(left) + " was started by a previous run"))
        << agent.printed();
    agent.type("take");
    addressWhenReady(agent, phone);
    if (::testing::Test::HasFatalFailure()) return;
    auto device = devices.greeted(phone);
    auto processes = listed(*device);
    ASSERT_EQ(processes.size(), 1u);
    EXPECT_EQ(processes[0].state.kind, contracts::ManagedProcessStateDTO::Kind::running);
    EXPECT_EQ(processes[0].state.pid, left);
    auto stopped = devices.await(device->requestJson(MessageType::managedProcessCommand, command(server, "stop")));
    ASSERT_TRUE(stopped) << stopped.error().text();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (running(left) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(running(left)) << "the adopted process outlived its stop";
    EXPECT_EQ(listed(*device).at(0).state.kind, contracts::ManagedProcessStateDTO::Kind::stopped);
    agent.type("quit");
    EXPECT_TRUE(exitedCleanly(agent.waitForExit(30s))) << agent.printed();
  }
}

// The rendezvous list edited on the terminal while a paired phone is connected: each committed change
// reaches the phone as one 0x0012 event, in commit order; refused edits print their text and change
// nothing; the list is in rendezvous.json after the agent stops.
namespace nodes {

std::vector<std::string> announcedHosts(qv::testing::SimulatedDevices& devices, DeviceSimulator& simulator) {
  auto event = devices.await(simulator.nextEvent(MessageType::rendezvousEndpointsChanged, 20s));
  if (!event) return {"(none: " + event.error().text() + ")"};
  const std::string text(event->payload.data.begin(), event->payload.data.end());
  auto decoded = qv::decodeText<wire::RendezvousEndpointsChangedEvent>(text);
  if (!decoded) return {"(undecodable: " + text + ")"};
  std::vector<std::string> hosts;
  for (const auto& each : decoded->endpoints.entries) hosts.push_back(each.host + ":" + std::to_string(each.port));
  return hosts;
}

}  // namespace nodes

TEST(AgentProgram, NodeEditsOnTheTerminalReachAConnectedPhoneOneCommitAtATime) {
  test::TemporaryFolder home;
  const fs::path data = home.path() / "data" / "Quorvantel Agent";
  fs::create_directories(data);
  // No default node: the list starts empty.
  std::ofstream(data / "rendezvous.json") << R"({"entries": []})";
  qv::testing::SimulatedDevices devices;
  SimulatedDevice phone;
  AgentProgram agent(home.path(), {"--headless", "--pair"});
  pairPhone(agent, devices, phone);
  if (::testing::Test::HasFatalFailure()) return;
  auto simulator = devices.greeted(phone);

  const auto lines = agent.lineCount();
  agent.type("nodes");
  EXPECT_TRUE(agent.waitForLine("^no rendezvous node is listed", 10s, lines)) << agent.printed();
  agent.type("node add 127.0.0.1:9 Home");
  EXPECT_TRUE(agent.waitForLine("^added 127.0.0.1:9$", 10s, lines)) << agent.printed();
  agent.type("node add 127.0.0.1:9");
  EXPECT_TRUE(agent.waitForLine("^the node 127.0.0.1:9 is already in the list$", 10s, lines)) << agent.printed();
  agent.type("node add 127.0.0.2:9 AAAA" + std::string(40, 'A') + " Spare");
  EXPECT_TRUE(agent.waitForLine("^the fingerprint is not 32 bytes$", 10s, lines)) << agent.printed();
  agent.type("node add 127.0.0.2:9 Spare");
  agent.type("node move 2 1");
  agent.type("node remove 7");
  EXPECT_TRUE(agent.waitForLine("^the entry is already gone$", 10s, lines)) << agent.printed();
  agent.type("node remove 2");
  EXPECT_TRUE(agent.waitForLine("^the server was removed from the list$", 10s, lines)) << agent.printed();

  using Hosts = std::vector<std::string>;
  // The list as it stood when the session began, then one event per commit.
  EXPECT_EQ(nodes::announcedHosts(devices, *simulator), Hosts{});
  EXPECT_EQ(nodes::announcedHosts(devices, *simulator), Hosts{"127.0.0.1:9"});
  EXPECT_EQ(nodes::announcedHosts(devices, *simulator), (Hosts{"127.0.0.1:9", "127.0.0.2:9"}));
  EXPECT_EQ(nodes::announcedHosts(devices, *simulator), (Hosts{"127.0.0.2:9", "127.0.0.1:9"}));
  EXPECT_EQ(nodes::announcedHosts(devices, *simulator), Hosts{"127.0.0.2:9"});

  agent.type("quit");
  ASSERT_TRUE(exitedCleanly(agent.waitForExit(30s))) << agent.printed();
  std::ifstream file(data / "rendezvous.json");
  const std::string saved((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto stored = qv::decodeText<domain::RendezvousEndpoints>(saved);
  ASSERT_TRUE(stored) << saved;
  ASSERT_EQ(stored->entries.size(), 1u);
  EXPECT_EQ(stored->entries[0].host, "127.0.0.2");
  EXPECT_EQ(stored->entries[0].name, "Spare");
}


// A phone outside the local network reaches the agent through the test node: it reserves a relay at the
// node, offers it in a sealed signal, brings its own stream leg up as a loopback port and opens its QUIC
// connection there; the agent splices the node's relay to its listener and serves the phone through it.
// Killed outright while the relayed session runs, the agent started again is reached the same way.
TEST(AgentProgram, APhoneOutsideReachesTheAgentThroughARelaySpliceAtTheNodeAgainAfterAKill) {
  qv::testing::RelayingNode node;
  test::TemporaryFolder home;
  const fs::path data = home.path() / "data" / "Quorvantel Agent";
  fs::create_directories(data);
  std::ofstream(data / "rendezvous.json") << *qv::encodeText(domain::RendezvousEndpoints{{node.endpoint()}});
  qv::testing::SimulatedDevices devices;
  SimulatedDevice phone;
  AgentProgram agent(home.path(), {"--headless", "--pair"});
  pairPhone(agent, devices, phone);
  if (::testing::Test::HasFatalFailure()) return;
  const auto invitation = security::PairingInvitation::decode(*agent.waitForLine(R"(^invitation: (\S+)$)"));
  ASSERT_TRUE(invitation);
  const auto agentID = security::deviceID(invitation->agentSigningKey.data);

  qv::testing::OutsidePhone outside(devices, phone, node.endpoint());
  const auto port = outside.offerRelay(agentID, invitation->agentAgreementKey);
  ASSERT_TRUE(port) << agent.printed();
  ASSERT_TRUE(agent.waitForLine("relay: splice from " + phone.id().rawValue + " taken via 127.0.0.1:", 20s))
      << agent.printed();

  std::shared_ptr<DeviceSimulator> simulator;
  try {
    simulator = devices.greeted(outside.throughRelay(*port), {}, qv::testing::OutsidePhone::relayedOptions());
  } catch (const std::exception& failure) {
    std::string binds;
    for (const auto& line : node.node.recorded("bind")) binds += line + "\n";
    FAIL() << failure.what() << "\n" << binds << agent.printed();
  }
  for (std::int64_t sequence = 1; sequence <= 3; ++sequence) {
    auto echo = devices.await(simulator->request<wire::LatencyEchoPayload>(MessageType::latencyEcho,
                                                                           wire::LatencyEchoPayload{sequence}));
    ASSERT_TRUE(echo) << echo.error().text() << "\n" << agent.printed();
    EXPECT_EQ(echo->sequence, sequence);
  }
  // The node carried both legs of the token: the phone's stream leg and the agent's datagram leg.
  EXPECT_EQ(node.node.recorded("bind").size(), 2u);

  agent.signal(SIGKILL);
  ASSERT_TRUE(agent.waitForExit(30s));
  AgentProgram again(home.path(), {"--headless"});
  ASSERT_TRUE(again.waitForLine(readyLine)) << again.printed();
  const auto second = outside.offerRelay(agentID, invitation->agentAgreementKey);
  ASSERT_TRUE(second) << again.printed();
  std::shared_ptr<DeviceSimulator> reconnected;
  try {
    reconnected = devices.greeted(outside.throughRelay(*second), {}, qv::testing::OutsidePhone::relayedOptions());
  } catch (const std::exception& failure) {
    FAIL() << failure.what() << "\n" << again.printed();
  }
  auto echo = devices.await(reconnected->request<wire::LatencyEchoPayload>(MessageType::latencyEcho,
                                                                           wire::LatencyEchoPayload{4}));
  ASSERT_TRUE(echo) << echo.error().text() << "\n" << again.printed();
  EXPECT_EQ(echo->sequence, 4);

  again.type("quit");
  EXPECT_TRUE(exitedCleanly(again.waitForExit(30s))) << again.printed();
  // The diagnostic log names the relayed connections' path.
  std::vector<std::string> connected;
  for (const auto& file : fs::directory_iterator(data / "diagnostics")) {
    std::ifstream lines(file.path());
    for (std::string line; std::getline(lines, line);)
      if (line.find("A device connected") != std::string::npos) connected.push_back(line);
  }
  ASSERT_FALSE(connected.empty());
  EXPECT_NE(connected.back().find("relay"), std::string::npos) << connected.back();
}

}  // namespace
}  // namespace qv::app
