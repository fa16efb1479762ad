// Tools the user runs in terminals of this computer, over a scripted process table: listing them, taking
// one over into a new agent terminal, and the conversation keys the registry learns from processes.
#include <gtest/gtest.h>
#include <signal.h>

#include "AIService/records/ConversationStores.h"
#include "AIService/records/RecordFixtures.h"
#include "AISessionsFakes.h"

namespace qv::ai {
namespace {

using namespace std::chrono_literals;
using testing::RegistryFixture;
namespace ErrorCase = domain::AIServiceErrorCase;
namespace Reason = domain::LaunchFailureReasonCase;

// Folders below the first workspace's root are in it.
class WorkspaceFolders final : public WorkspaceFolderLocating {
 public:
  WorkspaceFolders(std::string root, domain::WorkspaceID workspace) : root_(std::move(root)), workspace_(workspace) {}
  concurrency::Async<std::optional<WorkspaceFolder>> folder(std::string directory) override {
    if (!directory.starts_with(root_)) co_return std::nullopt;
    co_return WorkspaceFolder{workspace_, directory.substr(std::min(directory.size(), root_.size() + 1))};
  }

 private:
  std::string root_;
  domain::WorkspaceID workspace_;
};

class AISessionsTakeOverTest : public ::testing::Test, public RegistryFixture {
 protected:
  explicit AISessionsTakeOverTest(bool withOpener = true) : RegistryFixture({}, withOpener) {
    root = locator->folder(workspace);
    std::filesystem::create_directories(root / "app");
    auto add = [&](std::int32_t pid, std::int32_t parent, std::vector<std::string> line, std::string executable,
                   std::int64_t started) {
      system->table.push_back({pid, parent, 1000, qv::timestampFromMicroseconds(started)});
      system->commandLines[pid] = std::move(line);
      system->executables[pid] = std::move(executable);
      system->directories[pid] = (root / "app").string();
      system->groups[pid] = pid;
    };
    add(10, 1, {"tmux"}, "/usr/bin/tmux", 1'000);
    add(11, 10, {"-bash"}, "/usr/bin/bash", 2'000);
    add(12, 11, {"claude", "--verbose"}, "/usr/bin/node", 5'000'000);
    add(13, 11, {"codex"}, "/usr/bin/codex", 7'000'000);
    add(20, 1, {"quorvantel-agent"}, "/opt/agent/quorvantel-agent", 3'000);
    system->environments[12]["HOME"] = home.path().string();
    system->environments[13]["CODEX_HOME"] = (home.path() / "codex").string();
    testing::writeFile(home.path() / ".claude" / "sessions" / "12.json", R"({"sessionId":"claude-key","status":"idle"})");
    blocking = concurrency::BlockingIOExecutor::make(context.get_executor(), "quorvantel.test-finder", 1);
    useFinder(true);
  }
  // `stops`: whether a SIGTERM ends the tool.
  void useFinder(bool stops) {
    auto signal = [this, stops](std::int32_t group, int number) {
      signals.emplace_back(group, number);
      if (stops) std::erase_if(system->table, [group](const auto& entry) { return entry.pid == group; });
      return true;
    };
    setup.terminals = std::make_shared<TerminalConversationFinder>(TerminalConversationFinder::Setup{
        system, system, ConversationStores::known(), std::make_shared<WorkspaceFolders>(root.string(), workspace),
        setup.knownTools, 20, 1000, blocking, signal, 300ms});
    registry.reset();
  }
  domain::TerminalProcessID claude(std::int64_t offsetMicroseconds = 0) const {
    return {12, qv::timestampFromMicroseconds(5'000'000 + offsetMicroseconds)};
  }

  std::shared_ptr<testing::ScriptedInspector> system = std::make_shared<testing::ScriptedInspector>();
  test::TemporaryFolder home;
  std::filesystem::path root;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking;
  std::vector<std::pair<std::int32_t, int>> signals;
};

TEST_F(AISessionsTakeOverTest, ToolsInOtherTerminalsAreListedWithTheirPlace) {
  const auto listed = run(sessions().terminalConversations());
  ASSERT_EQ(listed.size(), 1u) << "codex has no conversation to find";
  EXPECT_EQ(listed[0].id, claude());
  EXPECT_EQ(listed[0].tool.id, WellKnownTool::claude);
  EXPECT_EQ(listed[0].workspace, workspace);
  EXPECT_EQ(listed[0].folder, "app");
  EXPECT_EQ(listed[0].host, std::optional<std::string>("tmux"));
}

TEST_F(AISessionsTakeOverTest, ATakeOverResumesTheConversationInANewAgentTerminal) {
  const auto taken = run(sessions().takeOver(claude(500)));
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(signals, (std::vector<std::pair<std::int32_t, int>>{{12, SIGTERM}}));
  ASSERT_EQ(terminals->opened.size(), 1u);
  EXPECT_EQ(terminals->opened[0].command, (std::vector<std::string>{"claude-bin", "--resume", "claude-key"}));
  EXPECT_EQ(terminals->opened[0].folder, "app");
  EXPECT_EQ(terminals->waitedFor, std::vector<std::string>{"claude-bin"});
  EXPECT_EQ(taken->origin(), domain::AISessionOrigin(domain::AISessionOriginCase::terminal{terminals->opened[0].terminal}));
}

TEST_F(AISessionsTakeOverTest, ATakeOverOfAnotherProcessFindsNoConversation) {
  const auto taken = run(sessions().takeOver(claude(2'000)));
  EXPECT_EQ(taken.error(), domain::AIServiceError(ErrorCase::conversationGone{}));
  EXPECT_TRUE(signals.empty());
}

TEST_F(AISessionsTakeOverTest, AToolThatDoesNotStopIsLeftWhereItWas) {
  useFinder(false);
  EXPECT_EQ(run(sessions().takeOver(claude())).error(), domain::AIServiceError(ErrorCase::toolDidNotStop{}));
  EXPECT_TRUE(terminals->opened.empty());
}

TEST_F(AISessionsTakeOverTest, AToolThatDoesNotAppearLeavesNoTerminal) {
  terminals->toolAppears = false;
  EXPECT_EQ(run(sessions().takeOver(claude())).error(),
            domain::AIServiceError(ErrorCase::launchFailed{Reason::systemError{60}}));
  ASSERT_EQ(terminals->closed.size(), 1u);
  EXPECT_EQ(terminals->closed[0], terminals->opened[0].terminal);
}

class AISessionsTakeOverWithoutOpenerTest : public AISessionsTakeOverTest {
 protected:
  AISessionsTakeOverWithoutOpenerTest() : AISessionsTakeOverTest(false) {}
};

TEST_F(AISessionsTakeOverWithoutOpenerTest, TheToolKeepsRunningWhenNoTerminalCanTakeItOver) {
  EXPECT_EQ(run(sessions().takeOver(claude())).error(), domain::AIServiceError(ErrorCase::conversationGone{}));
  EXPECT_TRUE(signals.empty()) << "nothing is stopped before the take-over is known to go on";
  setup.terminals = nullptr;
  registry.reset();
  EXPECT_TRUE(run(sessions().terminalConversations()).empty());
  EXPECT_EQ(run(sessions().takeOver(claude())).error(), domain::AIServiceError(ErrorCase::conversationGone{}));
}

TEST_F(AISessionsTakeOverTest, KeysAreLearntFromTheProcessesOfLiveSessions) {
  setup.records = ConversationRecords{ConversationStores::known(), {}, system, 1000ms};
  registry.reset();
  auto [tool, session] = adopted(std::nullopt, {"claude-bin"}, "", 12);
  ASSERT_TRUE(session);
  auto [other, unserved] = adopted(std::nullopt, {"fake"}, "", 13);
  run(sessions().refreshConversationKeys());
  EXPECT_EQ(run(session->conversationKey()), std::optional<std::string>("claude-key"));
  EXPECT_EQ(run(session->directory()), (root / "app").string());
  EXPECT_EQ(run(unserved->conversationKey()), std::nullopt);

  // Found no more: the key found earlier stays.
  std::filesystem::remove(home.path() / ".claude" / "sessions" / "12.json");
  run(sessions().refreshConversationKeys());
  EXPECT_EQ(run(session->conversationKey()), std::optional<std::string>("claude-key"));

  // An ended session is not looked at again.
  end(*tool);
  testing::writeFile(home.path() / ".claude" / "sessions" / "12.json", R"({"sessionId":"other-key"})");
  run(sessions().refreshConversationKeys());
  EXPECT_EQ(run(session->conversationKey()), std::optional<std::string>("claude-key"));
}

// Two tools of a store that goes by folder in one folder cannot be told apart: a key found while only one
// ran is not trusted any more, and the hand-off says why it cannot go on.
TEST_F(AISessionsTakeOverTest, AKeyFoundEarlierIsDroppedOnceSeveralConversationsFit) {
  setup.knownTools.push_back(KnownTool::make("gemini", "Gemini CLI", std::nullopt, TaskDeliveryCase::positional{}));
  setup.records = ConversationRecords{ConversationStores::known(), {}, system, 1000ms};
  registry.reset();
  const auto folder = (root / "app").string();
  auto runs = [&](std::int32_t pid) {
    system->table.push_back({pid, 11, 1000, qv::timestampFromMicroseconds(9'000'000 + pid)});
    system->commandLines[pid] = {"gemini"};
    system->executables[pid] = "/usr/bin/node";
    system->directories[pid] = folder;
    system->groups[pid] = pid;
    system->environments[pid]["HOME"] = home.path().string();
  };
  testing::writeFile(home.path() / ".gemini" / "projects.json", R"({"projects":{")" + folder + R"(":"app"}})");
  testing::writeFile(home.path() / ".gemini" / "tmp" / "app" / "chats" / "session-1.jsonl",
                     "{\"sessionId\":\"gemini-key\"}\n");
  runs(30);
  auto [tool, session] = adopted(std::nullopt, {"gemini"}, "", 30);
  ASSERT_TRUE(session);
  run(sessions().refreshConversationKeys());
  EXPECT_EQ(run(session->conversationKey()), std::optional<std::string>("gemini-key"));

  runs(31);
  auto [second, other] = adopted(std::nullopt, {"gemini"}, "", 31);
  ASSERT_TRUE(other);
  run(sessions().refreshConversationKeys());
  EXPECT_EQ(run(session->conversationKey()), std::nullopt);
  for (const auto& option : run(sessions().handoffOptions())) {
    if (option.id == session->id() || option.id == other->id()) {
      EXPECT_EQ(option.obstacle, TerminalHandoffObstacle::ambiguous) << option.title;
    }
  }
}

}  // namespace
}  // namespace qv::ai
