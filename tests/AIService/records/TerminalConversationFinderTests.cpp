// Tools found in terminals outside the agent: over a scripted process table, and over real processes in
// a real tmux server and under the test itself (standing in for the agent).
#include "AIService/records/TerminalConversationFinder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <thread>

#include "AIService/records/ConversationStores.h"
#include "AIService/records/RecordFixtures.h"
#include "platform/processes/ProcessInspector.h"
#include "support/Harness.h"
#include "support/TmuxServer.h"

extern char** environ;

namespace qv::ai {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using concurrency::testing::runToEnd;

// Every folder below the root is in one workspace.
class PrefixFolders final : public WorkspaceFolderLocating {
 public:
  explicit PrefixFolders(std::string root) : root_(std::move(root)) {}
  concurrency::Async<std::optional<WorkspaceFolder>> folder(std::string directory) override {
    ++asked;
    if (!directory.starts_with(root_)) co_return std::nullopt;
    co_return WorkspaceFolder{workspace, directory.substr(std::min(directory.size(), root_.size() + 1))};
  }
  domain::WorkspaceID workspace{qv::Uuid::random()};
  int asked = 0;

 private:
  std::string root_;
};

KnownTool tool(const std::string& id) { return KnownTool::make(id, id, std::nullopt, TaskDeliveryCase::positional{}); }

TEST(KnownTool, IsRecognisedFromTheFirstTwoWords) {
  const std::vector<KnownTool> tools{tool("claude"), tool("gemini"), KnownTool::make("cursor", "Cursor", "cursor-agent", TaskDeliveryCase::positional{})};
  struct Case {
    std::vector<std::string> line;
    std::optional<std::string> id;
  } cases[] = {
      {{"/usr/bin/node", "/usr/lib/node_modules/@google/gemini-cli/dist/gemini.js", "--yolo"}, "gemini"},
      {{"/home/u/.local/bin/Claude", "--resume", "x"}, "claude"},
      {{"cursor-agent"}, "cursor"},
      {{"vim", "claude.txt"}, "claude"},
      {{"bash", "-c", "claude"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& each : cases) {
    auto found = knownTool(each.line, tools);
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, each.id) << ::testing::PrintToString(each.line);
  }
}

class ScannedFinder : public ::testing::Test {
 protected:
  void SetUp() override {
    system = std::make_shared<testing::ScriptedInspector>();
    auto& table = system->table;
    // 10 tmux server, 11 its shell; 20 the agent, 30 its holder (the agent's executable), 31 a shell in it.
    auto add = [&](std::int32_t pid, std::int32_t parent, std::uint32_t user, std::vector<std::string> line,
                   std::string executable) {
      table.push_back({pid, parent, user, qv::timestampFromMicroseconds(pid)});
      system->commandLines[pid] = std::move(line);
      system->executables[pid] = std::move(executable);
      system->directories[pid] = "/w/app";
    };
    add(10, 1, 1000, {"tmux"}, "/usr/bin/tmux");
    add(11, 10, 1000, {"-bash"}, "/usr/bin/bash");
    add(12, 11, 1000, {"claude", "--verbose"}, "/usr/bin/node");
    add(13, 12, 1000, {"claude", "helper"}, "/usr/bin/node");
    add(20, 1, 1000, {"/opt/agent/bin/quorvantel-agent"}, "/opt/agent/bin/quorvantel-agent");
    add(30, 1, 1000, {"quorvantel-agent", "--holder"}, "/opt/agent/bin/quorvantel-agent");
    add(31, 30, 1000, {"bash"}, "/usr/bin/bash");
    add(32, 31, 1000, {"claude"}, "/usr/bin/node");
    add(33, 20, 1000, {"codex"}, "/usr/bin/codex");
    add(40, 1, 2000, {"claude"}, "/usr/bin/node");
    add(50, 11, 1000, {"gemini"}, "/usr/bin/node");
    add(51, 11, 1000, {"node", "/x/gemini"}, "/usr/bin/node");
    add(52, 1, 1000, {"opencode"}, "/usr/bin/opencode");
    add(53, 11, 1000, {"aider"}, "/usr/bin/aider");
    system->directories[52] = "/elsewhere";
    system->environments[12]["HOME"] = home.path().string();
    testing::writeFile(home.path() / ".claude" / "sessions" / "12.json", R"({"sessionId":"claude-key","status":"busy"})");
  }

  TerminalConversationFinder finder(std::vector<KnownTool> tools) {
    executor = concurrency::BlockingIOExecutor::make(context.get_executor(), "quorvantel.terminal-conversations", 1);
    return TerminalConversationFinder({system, system, ConversationStores::known(), folders, std::move(tools), 20, 1000,
                                       executor, nullptr, 5000ms});
  }

  asio::io_context context;
  qv::test::TemporaryFolder home;
  std::shared_ptr<testing::ScriptedInspector> system;
  std::shared_ptr<PrefixFolders> folders = std::make_shared<PrefixFolders>("/w");
  std::shared_ptr<concurrency::BlockingIOExecutor> executor;
};

TEST_F(ScannedFinder, FindsOnlyTheOutermostToolsOutsideTheAgentWithTheirKeys) {
  auto found = finder({tool("claude"), tool("codex"), tool("gemini"), tool("opencode"), tool("aider")});
  auto scanned = found.scan({tool("claude"), tool("codex"), tool("gemini"), tool("opencode")});
  std::vector<std::int32_t> pids;
  for (const auto& each : scanned) pids.push_back(each.running.pid);
  EXPECT_EQ(pids, (std::vector<std::int32_t>{12, 50, 51, 52}));
  EXPECT_EQ(scanned.front().host, "tmux");
  EXPECT_EQ(scanned.front().process.tree.front(), 12);

  auto conversations = runToEnd(context, found.find());
  // The two gemini share a folder (ambiguous), opencode's folder is in no workspace.
  ASSERT_EQ(conversations.size(), 1u);
  const auto& claude = conversations.front();
  EXPECT_EQ(claude.id.pid, 12);
  EXPECT_EQ(claude.key, "claude-key");
  EXPECT_EQ(claude.place, (WorkspaceFolder{folders->workspace, "app"}));
  EXPECT_EQ(claude.host, "tmux");
  EXPECT_EQ(claude.activity, domain::ToolActivity::busy);
  EXPECT_EQ(folders->asked, 2) << "one lookup per folder";
}

TEST_F(ScannedFinder, StopsOnlyAGroupItCanRead) {
  auto found = finder({tool("claude")});
  FoundConversation conversation;
  conversation.process.pid = 12;
  EXPECT_FALSE(runToEnd(context, found.stop(conversation, 50ms, 10ms))) << "group 0: nothing is sent";
  std::vector<std::pair<std::int32_t, int>> sent;
  system->groups[12] = 12;
  auto signalling = TerminalConversationFinder({system, system, ConversationStores::known(), folders, {}, 20, 1000,
                                                executor, [&](std::int32_t group, int number) {
                                                  sent.emplace_back(group, number);
                                                  std::erase_if(system->table, [](const auto& each) { return each.pid == 12; });
                                                  return true;
                                                },
                                                5000ms});
  EXPECT_TRUE(runToEnd(context, signalling.stop(conversation, std::nullopt, 10ms)));
  EXPECT_EQ(sent, (std::vector<std::pair<std::int32_t, int>>{{12, SIGTERM}}));
}

// A real tool process: "sh <folder>/claude" writing its session file, ignoring SIGTERM when asked to.
class LiveFinder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work);
    testing::writeFile(bin / "claude",
                       "#!/bin/sh\n"
                       "[ -n \"$IGNORE_TERM\" ] && trap '' TERM\n"
                       "mkdir -p \"$HOME/.claude/sessions\"\n"
                       "printf '{\"sessionId\":\"live-%s\",\"status\":\"idle\"}' $$ > \"$HOME/.claude/sessions/$$.json\"\n"
                       "while :; do sleep 0.2; done\n");
  }
  void TearDown() override {
    for (auto child : children) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
  }

  // Starts the tool in a new tmux server's window and gives its pid once its session file is there.
  std::int32_t startInTmux(bool ignoreTerm) {
    std::map<std::string, std::string> variables{{"HOME", folder.path().string()}};
    if (ignoreTerm) variables["IGNORE_TERM"] = "1";
    EXPECT_TRUE(tmux.start(work, "sh " + shellQuoted((bin / "claude").string()), variables));
    return waitForSession();
  }

  // Starts the tool as a child of the test, which stands in for the agent.
  std::int32_t startUnderTest() {
    pid_t child = 0;
    std::string script = (bin / "claude").string();
    std::string home = "HOME=" + folder.path().string();
    char shell[] = "sh";
    char* arguments[] = {shell, script.data(), nullptr};
    char* environment[] = {home.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
    EXPECT_EQ(::posix_spawn(&child, "/bin/sh", &actions, nullptr, arguments, environment), 0);
    posix_spawn_file_actions_destroy(&actions);
    children.push_back(child);
    return waitForSession(child);
  }

  std::int32_t waitForSession(std::optional<pid_t> pid = std::nullopt) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& file : fs::directory_iterator(folder.path() / ".claude" / "sessions", ignored)) {
        auto found = std::stoi(file.path().stem().string());
        if ((!pid || found == *pid) && !seen.contains(found)) {
          seen.insert(found);
          return found;
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the tool never wrote its session file";
    return 0;
  }

  TerminalConversationFinder finder() {
    executor = concurrency::BlockingIOExecutor::make(context.get_executor(), "quorvantel.terminal-conversations", 1);
    auto system = std::make_shared<platform::ProcfsProcessInspector>();
    return TerminalConversationFinder({system, system, ConversationStores::known(), folders,
                                       {tool("claude")}, static_cast<std::int32_t>(::getpid()),
                                       static_cast<std::uint32_t>(::getuid()), executor, nullptr, 5000ms});
  }

  qv::test::TemporaryFolder folder;
  fs::path work = folder.path() / "my project";
  fs::path bin = folder.path() / "bin";
  test::TmuxServer tmux{folder.path() / "tmux.sock"};
  std::vector<pid_t> children;
  std::set<std::int32_t> seen;
  std::error_code ignored;
  asio::io_context context;
  std::shared_ptr<PrefixFolders> folders = std::make_shared<PrefixFolders>(folder.path().string());
  std::shared_ptr<concurrency::BlockingIOExecutor> executor;
};

TEST_F(LiveFinder, FindsAToolInTmuxButNotOneUnderTheAgentAndStopsIt) {
  if (!test::TmuxServer::installed()) GTEST_SKIP() << test::TmuxServer::missing;
  const auto outside = startInTmux(false);
  const auto inside = startUnderTest();
  auto searching = finder();
  auto found = runToEnd(context, searching.find());
  std::vector<std::int32_t> pids;
  for (const auto& each : found) pids.push_back(each.id.pid);
  ASSERT_EQ(pids, std::vector<std::int32_t>{outside}) << "the tool under the agent (" << inside << ") is left out";
  EXPECT_EQ(found.front().host, "tmux");
  EXPECT_EQ(found.front().key, "live-" + std::to_string(outside));
  EXPECT_EQ(found.front().place.folder, "my project");
  EXPECT_EQ(found.front().activity, domain::ToolActivity::idle);
  EXPECT_TRUE(runToEnd(context, searching.stop(found.front(), std::nullopt, 50ms)));
}

TEST_F(LiveFinder, AToolIgnoringSigtermIsReportedAsNotStopped) {
  if (!test::TmuxServer::installed()) GTEST_SKIP() << test::TmuxServer::missing;
  const auto stubborn = startInTmux(true);
  auto searching = finder();
  auto found = runToEnd(context, searching.find());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.front().id.pid, stubborn);
  EXPECT_FALSE(runToEnd(context, searching.stop(found.front(), std::nullopt, 50ms)));
  EXPECT_EQ(::kill(stubborn, 0), 0) << "still running: nothing stronger was sent";
}

}  // namespace
}  // namespace qv::ai
