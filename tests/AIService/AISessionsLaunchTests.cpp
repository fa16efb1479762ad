// Starting sessions: the registry's own launch of a real shell tool (its plan, folder, limit, bridge and
// refusals), the start in an agent terminal with the task typed into it, and the resume of an archived
// session in its folder.
#include <gtest/gtest.h>

#include <thread>

#include <fstream>

#include "AISessionsFakes.h"

namespace qv::ai {
namespace {

using testing::RegistryFixture;
namespace State = domain::AISessionStateCase;
namespace ErrorCase = domain::AIServiceErrorCase;
namespace Reason = domain::LaunchFailureReasonCase;
namespace Notice = domain::ProductNoticeCase;

const domain::AIToolID fake{"fake"};

class AISessionsLaunchTest : public ::testing::Test, public RegistryFixture {
 protected:
  AISessionsLaunchTest() : RegistryFixture({}, false) {
    setup.idle = domain::IdleDetector{std::chrono::milliseconds(300), std::chrono::milliseconds(100)};
  }
  bool waits(ToolSession& session) {
    return waitUntil([&] { return std::holds_alternative<State::awaitingInput>(run(session.state())); });
  }
  std::shared_ptr<ToolSession> launched(const std::expected<domain::AISession, domain::AIServiceError>& result) {
    EXPECT_TRUE(result.has_value());
    return result ? run(sessions().toolSession(result->id())) : nullptr;
  }
};

TEST_F(AISessionsLaunchTest, WithoutAnOpenerAStartLaunchesTheToolWithItsPlan) {
  const auto started = run(sessions().start(fake, workspace, "tidy up\nnow", {}));
  auto session = launched(started);
  ASSERT_TRUE(session);
  EXPECT_EQ(started->title(), "tidy up");
  EXPECT_EQ(started->tool().version, domain::AIToolVersion{"1.2.3"});
  EXPECT_TRUE(std::holds_alternative<domain::AISessionOriginCase::launched>(started->origin()));
  EXPECT_EQ(started->folder(), "project");
  // The plan's variable wins over the agent's own.
  ASSERT_TRUE(waitUntil([&] { return hasSaid(*session, "mark:plan"); })) << ::testing::PrintToString(said(*session));
  EXPECT_TRUE(hasSaid(*session, "task:tidy up\nnow") || hasSaid(*session, "task:tidy up"));
  EXPECT_EQ(adapter->endpoints.back(), std::nullopt);

  ASSERT_TRUE(waits(*session));
  ASSERT_TRUE(run(sessions().respond(session->id(), "hello", {})).has_value());
  ASSERT_TRUE(waitUntil([&] { return hasSaid(*session, "got:hello"); }));
  EXPECT_EQ(run(sessions().launchedLiveCount()), 1);

  ASSERT_TRUE(run(sessions().stop(session->id(), {})).has_value());
  ASSERT_TRUE(waitUntil([&] { return archive->session(session->id().rawValue).has_value(); }));
  const auto record = archive->session(session->id().rawValue);
  EXPECT_EQ(record->outcome, ArchivedSession::Outcome::stopped);
  EXPECT_EQ(record->directory, locator->folder(workspace).string());
}

TEST_F(AISessionsLaunchTest, ALaunchIsRefusedBeforeAnyProcessStarts) {
  adapter->bridged = true;
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string folder;
    domain::AIServiceError error;
  };
  const Case cases[] = {
      {"no live sessions allowed", [&] { setup.limits.maxSessions = 0; }, "", ErrorCase::tooManySessions{0}},
      {"not installed", [&] { adapter->installed = false; }, "", ErrorCase::toolNotAvailable{fake}},
      {"missing folder", [] {}, "no/such", ErrorCase::launchFailed{Reason::workingDirectoryUnavailable{}}},
      {"missing executable", [&] { adapter->executable = "/nonexistent/tool"; }, "",
       ErrorCase::launchFailed{Reason::systemError{2}}},
  };
  for (const auto& each : cases) {
    registry.reset();
    setup.limits = {};
    adapter->installed = true;
    adapter->executable = "/bin/sh";
    each.arrange();
    const auto result = run(sessions().launch(fake, workspace, "task", each.folder, std::nullopt, std::nullopt, std::nullopt));
    ASSERT_FALSE(result.has_value()) << each.name;
    EXPECT_EQ(result.error(), each.error) << each.name;
    EXPECT_EQ(bridge->registrationCount(), 0u) << each.name;
    EXPECT_EQ(run(sessions().sessionCount()), 0) << each.name;
  }
}

TEST_F(AISessionsLaunchTest, ABridgedToolGetsItsEndpointUntilItsSessionEnds) {
  adapter->bridged = true;
  auto session = launched(run(sessions().start(fake, workspace, "", {})));
  ASSERT_TRUE(session);
  ASSERT_TRUE(adapter->endpoints.back().has_value());
  EXPECT_EQ(adapter->endpoints.back()->permissionTool, PermissionBridge::permissionTool);
  EXPECT_EQ(bridge->registrationCount(), 1u);
  run(sessions().stop(session->id(), {}));
  EXPECT_TRUE(waitUntil([&] { return bridge->registrationCount() == 0; }));
}

TEST_F(AISessionsLaunchTest, TheLimitCountsLiveSessionsOnly) {
  setup.limits.maxSessions = 2;
  auto [first, firstSession] = adopted();
  auto [second, secondSession] = adopted();
  const auto refused = run(sessions().start(fake, workspace, "third", {}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), domain::AIServiceError(ErrorCase::tooManySessions{2}));
  end(*first);
  EXPECT_TRUE(launched(run(sessions().start(fake, workspace, "third", {}))));
}

TEST_F(AISessionsLaunchTest, ALaunchInAFolderWithANoticeAndAKey) {
  std::filesystem::create_directories(locator->folder(workspace) / "sub");
  const auto started = run(sessions().launch(fake, workspace, "  ", "sub", std::string("Given"), std::string("key-1"),
                                             domain::ProductNotice(Notice::resumedSession{"Given"})));
  auto session = launched(started);
  ASSERT_TRUE(session);
  EXPECT_EQ(started->title(), "Given");
  EXPECT_EQ(adapter->resumeKeys.back(), std::optional<std::string>("key-1"));
  const auto entries = run(session->transcript());
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(std::get<domain::TranscriptEntryCase::notice>(entries.front()).notice,
            domain::ProductNotice(Notice::resumedSession{"Given"}));
  const auto context = run(sessions().commandContext(session->id()));
  ASSERT_TRUE(context);
  EXPECT_EQ(context->tool, fake);
  EXPECT_EQ(context->directory, (locator->folder(workspace) / "sub").string());
}

TEST_F(AISessionsLaunchTest, AToolOnAPseudoTerminalIsReadFromItsScreen) {
  auto terminalAdapter = std::make_shared<testing::ShellAdapter>(testing::echoingTool, testing::fakeTool(), ToolChannel::terminal);
  useAdapters({terminalAdapter});
  auto session = launched(run(sessions().start(fake, workspace, "draw", {})));
  ASSERT_TRUE(session);
  EXPECT_TRUE(waitUntil([&] { return hasSaid(*session, "task:draw\r"); })) << ::testing::PrintToString(said(*session));
}

class AISessionsTerminalStartTest : public ::testing::Test, public RegistryFixture {};

TEST_F(AISessionsTerminalStartTest, AStartRunsTheToolInANewTerminalAndTypesTheTask) {
  const auto started = run(sessions().start(fake, workspace, "  fix it\x1b[201~\n  please \n", {}));
  ASSERT_TRUE(started.has_value());
  ASSERT_EQ(terminals->opened.size(), 1u);
  EXPECT_EQ(terminals->opened[0].command, std::vector<std::string>{"fake"});
  EXPECT_EQ(terminals->opened[0].folder, "");
  EXPECT_EQ(terminals->waitedFor, std::vector<std::string>{"fake"});
  EXPECT_EQ(terminals->typed, std::vector<std::string>{"fix it[201~\n  please"});
  EXPECT_EQ(started->origin(), domain::AISessionOrigin(domain::AISessionOriginCase::terminal{terminals->opened[0].terminal}));
  EXPECT_EQ(run(sessions().launchedLiveCount()), 0);
  EXPECT_EQ(run(sessions().liveCount()), 1);

  // A blank task is not typed.
  ASSERT_TRUE(run(sessions().start(fake, workspace, " \n\t", {})).has_value());
  EXPECT_EQ(terminals->typed.size(), 1u);
}

// A tool that is slow to ask for its task is typed it once it asks, not on the first quiet moment before.
TEST_F(AISessionsTerminalStartTest, ATaskWaitsUntilTheToolAsksForInput) {
  setup.taskReadiness = std::chrono::seconds(20);
  setup.idle = domain::IdleDetector{std::chrono::milliseconds(300), std::chrono::milliseconds(100)};
  std::atomic<bool> done = false;
  std::thread asking;
  terminals->afterOpen = [&](std::shared_ptr<testing::ScriptedTool> tool) {
    asking = std::thread([&, tool] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      tool->emit("ask which part?\n");
      // The session's idle time runs on the test's clock.
      for (int step = 0; step < 100 && !done; ++step) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        clock->advance(std::chrono::milliseconds(200));
      }
    });
  };
  const auto began = std::chrono::steady_clock::now();
  const auto started = run(sessions().start(fake, workspace, "the shed", {}));
  const auto took = std::chrono::steady_clock::now() - began;
  done = true;
  asking.join();
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(terminals->typed, std::vector<std::string>{"the shed"});
  EXPECT_GE(took, std::chrono::milliseconds(500));
  EXPECT_LT(took, std::chrono::seconds(15)) << "typed once the tool asked, not when the wait ran out";
}

TEST_F(AISessionsTerminalStartTest, FailuresOfATerminalStart) {
  terminals->refuseOpen = true;
  auto result = run(sessions().start(fake, workspace, "task", {}));
  EXPECT_EQ(result.error(), domain::AIServiceError(ErrorCase::launchFailed{Reason::systemError{5}}));

  terminals->refuseOpen = false;
  terminals->toolAppears = false;
  result = run(sessions().start(fake, workspace, "task", {}));
  EXPECT_EQ(result.error(), domain::AIServiceError(ErrorCase::toolNotAvailable{fake}));
  ASSERT_EQ(terminals->closed.size(), 1u);
  EXPECT_EQ(terminals->closed[0], terminals->opened.back().terminal);

  // The tool appears but is never offered for adoption: the terminal stays open.
  terminals->toolAppears = true;
  terminals->hideOpenedTools();
  result = run(sessions().start(domain::AIToolID{"mine"}, workspace, "task", {}));
  EXPECT_EQ(result.error(), domain::AIServiceError(ErrorCase::launchFailed{Reason::systemError{5}}));
  EXPECT_EQ(terminals->opened.back().command, std::vector<std::string>{"mine"});
  EXPECT_EQ(terminals->closed.size(), 1u);
  EXPECT_TRUE(terminals->typed.empty());
}

TEST_F(AISessionsTerminalStartTest, AToolRecognisedOnlyAfterItsInterpreterHandedOverIsAdopted) {
  terminals->unrecognisedListings = 3;
  const auto result = run(sessions().start(fake, workspace, "task", {}));
  ASSERT_TRUE(result.has_value()) << ::testing::PrintToString(result.error());
  EXPECT_TRUE(terminals->closed.empty());
  EXPECT_EQ(terminals->typed.size(), 1u);
}

TEST_F(AISessionsTerminalStartTest, ATaskIsNotTypedOnceTheToolHasLeftItsTerminal) {
  terminals->leaveAfterAdoption = true;
  ASSERT_TRUE(run(sessions().start(fake, workspace, "rm -rf build", {})).has_value());
  EXPECT_TRUE(terminals->typed.empty());
}

TEST_F(AISessionsTerminalStartTest, TerminalCommandLines) {
  struct Case {
    std::string tool;
    std::optional<std::string> key;
    std::optional<std::vector<std::string>> command;
  };
  const Case cases[] = {
      {"fake", std::nullopt, std::vector<std::string>{"fake"}},
      {"fake", "k", std::nullopt},
      {"claude", std::nullopt, std::vector<std::string>{"claude-bin"}},
      {"claude", "k", std::vector<std::string>{"claude-bin", "--resume", "k"}},
      {"mine", std::nullopt, std::nullopt},
      {"mine", "k", std::nullopt},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(run(sessions().terminalCommand(domain::AIToolID{each.tool}, each.key)), each.command) << each.tool;
  }
}

TEST_F(AISessionsTerminalStartTest, ArchivedFoldersInsideTheWorkspace) {
  const auto root = locator->folder(workspace);
  std::filesystem::create_directories(root / "a" / "b");
  struct Case {
    std::optional<std::string> directory;
    std::string folder;
  };
  const Case cases[] = {
      {std::nullopt, ""},
      {root.string(), ""},
      {(root / "a" / "b").string(), "a/b"},
      {(root / "a" / "gone").string(), ""},
      {root.string() + "-sibling/a", ""},
      {"/elsewhere", ""},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(run(sessions().archivedFolder(each.directory, workspace)), each.folder) << each.directory.value_or("none");
  }
}

TEST_F(AISessionsTerminalStartTest, AResumeReopensTheConversationInItsFolder) {
  const auto root = locator->folder(workspace);
  std::filesystem::create_directories(root / "a" / "b");
  const auto record = archivedRecord("claude", "conv-7", (root / "a" / "b").string());
  const auto resumed = run(sessions().resume(domain::AISessionID{record.id}, "go on", {}));
  ASSERT_TRUE(resumed.has_value());
  EXPECT_NE(resumed->id().rawValue, record.id);
  ASSERT_EQ(terminals->opened.size(), 1u);
  EXPECT_EQ(terminals->opened[0].command, (std::vector<std::string>{"claude-bin", "--resume", "conv-7"}));
  EXPECT_EQ(terminals->opened[0].folder, "a/b");
  EXPECT_EQ(terminals->typed, std::vector<std::string>{"go on"});
  auto session = run(sessions().toolSession(resumed->id()));
  const auto entries = run(session->transcript());
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(std::get<domain::TranscriptEntryCase::notice>(entries.front()).notice,
            domain::ProductNotice(Notice::resumedSession{"Earlier work"}));
  EXPECT_TRUE(archive->session(record.id)) << "the archived record stays";

  // Without a key the tool opens afresh.
  const auto fresh = archivedRecord("fake", std::nullopt, std::nullopt);
  const auto reopened = run(sessions().resume(domain::AISessionID{fresh.id}, "", {}));
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(terminals->opened.back().command, std::vector<std::string>{"fake"});
  const auto reopenedEntries = run(run(sessions().toolSession(reopened->id()))->transcript());
  EXPECT_EQ(std::get<domain::TranscriptEntryCase::notice>(reopenedEntries.front()).notice,
            domain::ProductNotice(Notice::nothingToResume{}));
}

TEST_F(AISessionsTerminalStartTest, AResumeWithAKeyNoTerminalCommandServesGoesToTheLaunch) {
  const auto record = archivedRecord("fake", "own-key", std::nullopt);
  const auto resumed = run(sessions().resume(domain::AISessionID{record.id}, "", {}));
  ASSERT_TRUE(resumed.has_value());
  EXPECT_TRUE(terminals->opened.empty());
  EXPECT_TRUE(std::holds_alternative<domain::AISessionOriginCase::launched>(resumed->origin()));
  EXPECT_EQ(adapter->resumeKeys.back(), std::optional<std::string>("own-key"));
  EXPECT_EQ(resumed->title(), "Earlier work");
}

TEST_F(AISessionsTerminalStartTest, AResumeOfAMissingOrDamagedRecordFindsNoSession) {
  const domain::AISessionID missing{Uuid::random()};
  EXPECT_EQ(run(sessions().resume(missing, "", {})).error(), domain::AIServiceError(ErrorCase::sessionNotFound{missing}));
  const domain::AISessionID damaged{Uuid::random()};
  std::ofstream(archive->directory() / (damaged.rawValue.text() + ".json")) << "{not json";
  EXPECT_EQ(run(sessions().resume(damaged, "", {})).error(), domain::AIServiceError(ErrorCase::sessionNotFound{damaged}));
  setup.archive = nullptr;
  registry.reset();
  EXPECT_EQ(run(sessions().resume(missing, "", {})).error(), domain::AIServiceError(ErrorCase::sessionNotFound{missing}));
}

}  // namespace
}  // namespace qv::ai
