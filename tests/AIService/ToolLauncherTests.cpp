// Real tools through the launcher, in a pseudo-terminal and over pipes: how their ends become the
// session's final states, a tool that ignores SIGHUP, refused launches, the environment and the input steps.
#include "AIService/ToolLauncher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "AIService/ToolLocator.h"
#include "ChildProcess/ChildProcessPlan.h"
#include "ToolSessionFakes.h"
#include "support/TemporaryFolder.h"

namespace qv::ai {
namespace {

using namespace std::chrono_literals;
namespace State = domain::AISessionStateCase;
namespace Wording = domain::SessionWordingCase;

class ToolLauncherTest : public ::testing::Test {
 protected:
  std::shared_ptr<ToolRunning> launch(ToolChannel channel, std::string script, std::map<std::string, std::string> environment = {}) {
    ProcessLaunchPlan plan{"sh", {"-c", std::move(script)}, std::move(environment), channel};
    auto process = launcher.launch(context.get_executor(), plan, folder.path().string(), workspace, "project",
                                   childprocess::InheritedEnvironment::current());
    if (!process) ADD_FAILURE() << "launch failed";
    return process ? *process : nullptr;
  }
  std::shared_ptr<ToolSession> sessionOver(std::shared_ptr<ToolRunning> process, ToolChannel channel) {
    ToolSession::Setup setup;
    setup.id = domain::AISessionID{Uuid::random()};
    setup.tool = testing::fakeTool();
    setup.adapter = std::make_shared<testing::ScriptedAdapter>();
    setup.process = std::move(process);
    setup.channel = channel;
    setup.clock = std::make_shared<ManualClock>();
    setup.onStateChange = [](domain::AISessionEvent) -> concurrency::Async<void> { co_return; };
    return ToolSession::make(context.get_executor(), std::move(setup));
  }
  template <class T>
  T run(concurrency::Async<T> operation) {
    return concurrency::testing::runToEnd(context, std::move(operation));
  }
  // Runs the context until `done` holds; a generous deadline for a loaded machine.
  template <class Done>
  bool runUntil(Done done, std::chrono::seconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      context.restart();
      context.run_for(10ms);
    }
    return true;
  }
  domain::AISessionState finalState(ToolSession& session, std::chrono::seconds limit = 20s) {
    domain::AISessionState state = State::starting{};
    runUntil(
        [&] {
          state = run(session.state());
          return !domain::isLive(state);
        },
        limit);
    return state;
  }

  asio::io_context context;
  test::TemporaryFolder folder;
  domain::WorkspaceID workspace{Uuid::random()};
  ToolLauncher launcher;
};

TEST_F(ToolLauncherTest, HowTheToolEndsIsHowTheSessionEnds) {
  struct Case {
    const char* script;
    domain::AISessionState state;
  };
  const Case cases[] = {
      {"echo bye; exit 0", State::finished{}},
      {"exit 7", State::failed{Wording::product{domain::ProductNoticeCase::exitCode{7}}}},
  };
  for (const auto channel : {ToolChannel::terminal, ToolChannel::pipes}) {
    for (const auto& [script, state] : cases) {
      auto session = sessionOver(launch(channel, script), channel);
      run(session->start());
      EXPECT_EQ(finalState(*session), state) << script;
    }
    // Ended by the agent.
    auto session = sessionOver(launch(channel, "while :; do sleep 0.1; done"), channel);
    run(session->start());
    ASSERT_TRUE(run(session->stop()));
    EXPECT_EQ(run(session->state()), domain::AISessionState(State::stopped{}));
  }
}

// Every line of the flood is an assistant message for the test's adapter: about 140,000 entries. (The
// throughput of a larger flood is the bench's; a sanitizer build reads this one slowly enough.)
TEST_F(ToolLauncherTest, AFloodOfOutputIsReadToTheToolsEndWithABoundedTranscript) {
  for (const auto channel : {ToolChannel::terminal, ToolChannel::pipes}) {
    auto session = sessionOver(launch(channel, "yes 'say a line of the flood' | head -c 4000000"), channel);
    run(session->start());
    EXPECT_EQ(finalState(*session, 300s), domain::AISessionState(State::finished{}));
    EXPECT_LE(run(session->transcript()).size(), 500u);
  }
}

TEST_F(ToolLauncherTest, AToolIgnoringHangUpIsKilledAfterTheGrace) {
  for (const auto channel : {ToolChannel::terminal, ToolChannel::pipes}) {
    auto process = launch(channel, "trap '' HUP TERM INT; echo ready; while :; do sleep 0.1; done");
    ASSERT_TRUE(process);
    auto output = process->output();
    run(process->start());
    // Wait until the trap is set.
    std::string seen;
    while (seen.find("ready") == std::string::npos) {
      auto chunk = run(output->next());
      ASSERT_TRUE(chunk);
      seen += chunk->bytes.asText();
    }
    const auto outcome = run(process->stop(childprocess::ProcessTreeTerminator{1s, 50ms}));
    SCOPED_TRACE(channel == ToolChannel::pipes ? "pipes" : "terminal");
    EXPECT_EQ(outcome, Outcome::killed);
    EXPECT_FALSE(run(process->isRunning()));
    EXPECT_EQ(run(process->stop()), Outcome::alreadyGone);
  }
}

TEST_F(ToolLauncherTest, AStoppedSessionKillsAToolIgnoringHangUpAfterTheGrace) {
  for (const auto channel : {ToolChannel::terminal, ToolChannel::pipes}) {
    SCOPED_TRACE(channel == ToolChannel::pipes ? "pipes" : "terminal");
    auto process = std::make_shared<testing::RecordingTool>(
        launch(channel, "trap '' HUP TERM INT; echo 'say ready'; while :; do sleep 0.1; done"));
    auto session = sessionOver(process, channel);
    run(session->start());
    // The trap is set once the tool has spoken.
    ASSERT_TRUE(runUntil([&] { return !run(session->transcript()).empty(); }));
    ASSERT_TRUE(run(session->stop()));
    EXPECT_EQ(run(session->state()), domain::AISessionState(State::stopped{}));
    EXPECT_EQ(process->stopOutcomes(), std::vector<Outcome>{Outcome::killed});
    EXPECT_FALSE(run(process->isRunning()));
  }
}

TEST_F(ToolLauncherTest, LaunchesThatCannotStartSayWhy) {
  const auto script = folder.path() / "tool.sh";
  std::ofstream(script) << "#!/bin/sh\necho hi\n";
  ::chmod(script.c_str(), 0644);
  struct Case {
    std::string executable;
    std::string folder;
    std::int32_t code;
  };
  const Case cases[] = {
      {"quorvantel-no-such-tool", folder.path().string(), 2},
      {"sh", (folder.path() / "gone").string(), 20},
      {script.string(), folder.path().string(), 13},
  };
  for (const auto channel : {ToolChannel::terminal, ToolChannel::pipes}) {
    for (const auto& [executable, where, code] : cases) {
      ProcessLaunchPlan plan{executable, {}, {}, channel};
      const auto launched = launcher.launch(context.get_executor(), plan, where, workspace, "project", {});
      ASSERT_FALSE(launched) << executable;
      EXPECT_EQ(launched.error(), domain::TerminalError(domain::TerminalErrorCase::ioFailure{code})) << executable;
    }
  }
}

TEST_F(ToolLauncherTest, TheToolSeesItsOwnEnvironmentAndItsNameUnchanged) {
  auto process = launch(ToolChannel::terminal,
                        "echo \"[$PLANNED ${CLAUDECODE-unset} ${CLAUDE_CODE_ENTRYPOINT-unset} $TERM_TEST]\" \"<$TERM>\"; "
                        "tr '\\0' ' ' < /proc/$$/cmdline; echo; sleep 0.2",
                        {{"PLANNED", "yes"}, {"TERM_TEST", "plan"}});
  ASSERT_TRUE(process);
  // The launcher's environment: an outer tool's session variables, and one the plan replaces.
  ProcessLaunchPlan plan{"sh", {"-c", "echo \"[$PLANNED ${CLAUDECODE-unset} ${CLAUDE_CODE_ENTRYPOINT-unset} $TERM_TEST]\"; sleep 0.2"},
                         {{"PLANNED", "yes"}, {"TERM_TEST", "plan"}}, ToolChannel::pipes};
  auto inherited = childprocess::InheritedEnvironment::current();
  inherited["CLAUDECODE"] = "1";
  inherited["CLAUDE_CODE_ENTRYPOINT"] = "cli";
  inherited["TERM_TEST"] = "inherited";
  auto piped = launcher.launch(context.get_executor(), plan, folder.path().string(), workspace, "project", inherited);
  ASSERT_TRUE(piped);
  for (const auto& tool : {process, *piped}) {
    auto output = tool->output();
    run(tool->start());
    std::string seen;
    while (auto chunk = run(output->next())) seen += chunk->bytes.asText();
    EXPECT_NE(seen.find("[yes unset unset plan]"), std::string::npos) << seen;
    if (tool == process) {
      EXPECT_NE(seen.find("sh -c "), std::string::npos) << seen;
      EXPECT_NE(seen.find("<xterm-256color>"), std::string::npos) << seen;
    }
  }
}

TEST_F(ToolLauncherTest, InputStepsAreWrittenApartInATerminalAndNotOverPipes) {
  std::vector<std::chrono::microseconds> pauses;
  launcher.sleep = [&pauses](std::chrono::microseconds span, concurrency::CancelToken) -> concurrency::Async<bool> {
    pauses.push_back(span);
    co_return true;
  };
  const SessionInput input{Bytes::fromText("a"), {Bytes::fromText("b"), Bytes::fromText("c\n")}};
  for (const auto channel : {ToolChannel::terminal, ToolChannel::pipes}) {
    pauses.clear();
    auto process = launch(channel, "stty -echo 2>/dev/null; read line; echo \"got [$line]\"");
    ASSERT_TRUE(process);
    auto output = process->output();
    run(process->start());
    ASSERT_TRUE(run(process->send(channel == ToolChannel::pipes ? SessionInput{Bytes::fromText("a\n"), input.then} : input)));
    std::string seen;
    while (auto chunk = run(output->next())) seen += chunk->bytes.asText();
    if (channel == ToolChannel::terminal) {
      EXPECT_NE(seen.find("got [abc]"), std::string::npos) << seen;
      EXPECT_EQ(pauses, (std::vector<std::chrono::microseconds>{500ms, 500ms}));
    } else {
      EXPECT_NE(seen.find("got [a]"), std::string::npos) << seen;
      EXPECT_TRUE(pauses.empty());
    }
    // After its end, a terminal tool refuses input.
    if (channel == ToolChannel::terminal) {
      runUntil([&] { return !run(process->isRunning()); });
      EXPECT_FALSE(run(process->send(SessionInput{Bytes::fromText("late"), {}})));
    }
  }
}

TEST(ToolLauncherSearchTest, PathGivesItsFoldersBeforeTheDefaults) {
  const auto defaults = ToolLocator::defaultSearchPaths();
  EXPECT_EQ(ToolLauncher::searchPaths({}), std::nullopt);
  EXPECT_EQ(ToolLauncher::searchPaths({{"PATH", ""}}), std::nullopt);
  EXPECT_EQ(ToolLauncher::searchPaths({{"PATH", "::"}}), std::nullopt);
  const auto paths = ToolLauncher::searchPaths({{"PATH", "/opt/a::/usr/bin"}});
  ASSERT_TRUE(paths);
  ASSERT_EQ(paths->size(), defaults.size() + 2);
  EXPECT_EQ((*paths)[0], "/opt/a");
  EXPECT_EQ((*paths)[1], "/usr/bin");
  EXPECT_EQ((*paths)[2], defaults[0]);
}

}  // namespace
}  // namespace qv::ai
