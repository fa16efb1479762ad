// Tools taken over from an agent terminal, run by a real shell on a real pseudo-terminal: stopping
// without kills, and input refused once the tool has left the foreground.
#include <gtest/gtest.h>
#include <signal.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../support/ContextThreads.h"
#include "../support/TemporaryFolder.h"
#include "AIService/AdoptedTool.h"
#include "TerminalService/PTYSession.h"
#include "core/Uuid.h"
#include "domain/CommandMarker.h"
#include "support/Awaiting.h"

namespace qv::ai {
namespace {

namespace fs = std::filesystem;
using concurrency::Async;
namespace State = domain::TerminalSessionStateCase;

class AdoptedToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    terminal::PTYConfiguration configuration;
    configuration.executable = "/bin/bash";
    configuration.arguments = {"bash", "--norc", "--noprofile", "-i"};
    configuration.environment = {{"PATH", "/usr/bin:/bin"}, {"TERM", "xterm-256color"}, {"PS1", "$ "},
                                 {"HOME", folder.string()}};
    configuration.workingDirectory = folder.string();
    configuration.size = {80, 24};
    configuration.scrollbackBytes = 1 << 20;
    configuration.shellFamily = domain::shellFamily("/bin/bash");
    auto started = terminal::PTYSession::start(threads.context().get_executor(), domain::TerminalSessionID{qv::Uuid::random()},
                                               domain::WorkspaceID{qv::Uuid::random()}, "workspace", configuration,
                                               [] { return qv::SystemClock::shared().now(); });
    ASSERT_TRUE(started.has_value());
    session = *started;
    await(session->begin([](domain::TerminalSessionID, domain::TerminalSessionState) -> Async<void> { co_return; }));
  }
  void TearDown() override {
    if (session) await(session->close());
    session.reset();
  }

  template <class T>
  T await(Async<T> operation) {
    return qv::testing::awaitOn(threads.context().get_executor(), std::move(operation));
  }

  // Types the command into the shell and adopts the group once its program holds the foreground (not
  // the shell's fork before it became the program).
  std::shared_ptr<AdoptedToolProcess> adopt(std::string command) {
    EXPECT_TRUE(await(session->write(Bytes::fromText(command + "\r"))));
    const std::string program = command.substr(0, command.find(' '));
    for (int attempt = 0; attempt < 200; ++attempt) {
      const auto running = await(session->foregroundCommand());
      const auto group = await(session->foregroundGroup());
      if (group && running && !running->empty() && fs::path(running->front()).filename() == program)
        return std::make_shared<AdoptedToolProcess>(session, *group);
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << "the tool never took the foreground";
    return nullptr;
  }

  // Whether the terminal's output from its start holds the text, before the output ends.
  bool shows(AdoptedToolProcess& tool, const std::string& text) {
    auto output = tool.output(1);
    for (std::string seen; seen.find(text) == std::string::npos;) {
      auto chunk = await(output->next());
      if (!chunk) return false;
      seen += chunk->bytes.asText();
    }
    return true;
  }

  bool waitUntilGone(AdoptedToolProcess& tool) {
    for (int attempt = 0; attempt < 200; ++attempt) {
      if (!await(tool.isRunning())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  test::TemporaryFolder temporary;
  const fs::path folder = temporary.path();
  qv::testing::ContextThreads threads{2};
  std::shared_ptr<terminal::PTYSession> session;
};

TEST_F(AdoptedToolTest, StopsWithAnInterruptAndCountsAsGoneWhileTheTerminalLivesOn) {
  auto tool = adopt("sleep 30");
  ASSERT_TRUE(tool);
  EXPECT_TRUE(await(tool->isRunning()));
  EXPECT_TRUE(std::holds_alternative<State::running>(await(tool->exitState())));

  EXPECT_EQ(await(tool->stop()), Outcome::terminated);
  EXPECT_FALSE(await(tool->isRunning()));
  EXPECT_EQ(await(tool->exitState()), domain::TerminalSessionState(State::terminated{domain::TerminationReason::closedByUser}));
  EXPECT_TRUE(std::holds_alternative<State::running>(await(session->state())));
  EXPECT_EQ(await(tool->stop()), Outcome::alreadyGone);
  EXPECT_TRUE(await(tool->exit(std::chrono::milliseconds(0))));
}

TEST_F(AdoptedToolTest, ATaskIgnoringTheInterruptIsReportedStillRunningAndEndsWithTermination) {
  auto tool = adopt("sh -c 'trap \"\" INT; echo trap-set; while :; do sleep 0.05; done'");
  ASSERT_TRUE(tool);
  ASSERT_TRUE(shows(*tool, "trap-set\r\n"));
  childprocess::ProcessTreeTerminator terminator;
  terminator.grace = std::chrono::milliseconds(300);
  EXPECT_EQ(await(tool->stop(terminator)), Outcome::stillRunning);
  EXPECT_TRUE(await(tool->isRunning()));

  EXPECT_TRUE(await(tool->exit(std::chrono::seconds(5))));
  EXPECT_FALSE(await(tool->isRunning()));
}

TEST_F(AdoptedToolTest, InputIsRefusedOnceTheShellHoldsTheForeground) {
  const auto marker = folder / "marker";
  // The tool leaves after its first line; the step that follows would otherwise run in the shell.
  auto tool = adopt("sh -c 'read answer'");
  ASSERT_TRUE(tool);
  SessionInput input{Bytes::fromText("y\r"), {Bytes::fromText("touch " + marker.string() + "\r")}};
  const auto sent = await(tool->send(input));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), domain::TerminalError(domain::TerminalErrorCase::sessionEnded{}));

  // A suspended tool: the shell took the foreground back.
  auto suspended = adopt("cat");
  ASSERT_TRUE(suspended);
  ASSERT_TRUE(await(session->write(Bytes{0x1A})));
  ASSERT_TRUE(waitUntilGone(*suspended));
  EXPECT_EQ(await(suspended->exitState()),
            domain::TerminalSessionState(State::terminated{domain::TerminationReason::closedByUser}));
  const auto answered = await(suspended->send(SessionInput{Bytes::fromText("touch " + marker.string() + "\r"), {}}));
  EXPECT_FALSE(answered.has_value());
  const auto message = await(suspended->sendMessage("touch " + marker.string(), SessionInput{}));
  EXPECT_FALSE(message.has_value());

  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(AdoptedToolTest, RelaysTheTerminalOutputAndTypesMessagesForTheTool) {
  auto tool = adopt("cat");
  ASSERT_TRUE(tool);
  auto output = tool->output();
  ASSERT_TRUE(await(tool->sendMessage("hello tool", SessionInput{})));
  // The terminal's echo and cat's copy, bracketed or not: the paste is bracketed by the modes the session
  // has read so far, and bash's switching bracketed paste off may still be unread when cat already holds
  // the foreground.
  std::string seen;
  auto copies = [&seen] {
    int count = 0;
    for (auto at = seen.find("hello tool"); at != std::string::npos; at = seen.find("hello tool", at + 1)) ++count;
    return count;
  };
  while (copies() < 2) {
    auto chunk = await(output->next());
    ASSERT_TRUE(chunk.has_value());
    seen += chunk->bytes.asText();
  }
  EXPECT_TRUE(await(tool->screenSize()).has_value());
  EXPECT_TRUE(await(tool->typedInput()).has_value());
  EXPECT_FALSE(await(tool->isHandedOff()));
}

// The tool stalls after drawing its prompt: Return is typed once it has drawn the message, in a read of its own.
TEST_F(AdoptedToolTest, TypesAMessagesReturnOnceAStalledToolHasDrawnIt) {
  std::ofstream(folder / "tool.py") << "import os, time, tty\n"
                                       "tty.setraw(0)\n"
                                       "os.write(1, b'ready> ')\n"
                                       "time.sleep(1)\n"
                                       "reads = []\n"
                                       "while not reads or not reads[-1].endswith(b'\\r'):\n"
                                       "    got = os.read(0, 1024)\n"
                                       "    reads.append(got.replace(b'\\x1b[200~', b'').replace(b'\\x1b[201~', b''))\n"
                                       "    os.write(1, reads[-1].replace(b'\\r', b''))\n"
                                       "open('reads.txt', 'wb').write(b'|'.join(reads))\n";
  auto tool = adopt("python3 tool.py");
  ASSERT_TRUE(tool);
  // Typed before the tool reads its terminal raw, the text would be flushed with the line discipline's.
  ASSERT_TRUE(shows(*tool, "ready> "));
  ASSERT_TRUE(await(tool->sendMessage("hello tool", SessionInput{})));
  std::string reads;
  for (int attempt = 0; attempt < 400 && reads.empty(); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::ifstream file(folder / "reads.txt");
    reads.assign(std::istreambuf_iterator<char>(file), {});
  }
  EXPECT_EQ(reads, "hello tool|\r");
}

TEST(AdoptedToolValues, StopSendsOnlyInterruptsAndAPreviousSessionMeansRecovered) {
  EXPECT_EQ(AdoptedToolProcess::interruptFor(SIGINT), SIGINT);
  EXPECT_EQ(AdoptedToolProcess::interruptFor(SIGTERM), SIGINT);
  for (int refused : {SIGKILL, SIGHUP, SIGQUIT}) EXPECT_EQ(AdoptedToolProcess::interruptFor(refused), std::nullopt);

  const AdoptedTool tool(domain::TerminalSessionID{qv::Uuid::random()}, domain::WorkspaceID{qv::Uuid::random()}, "t",
                         {"claude"}, qv::Timestamp{}, nullptr, 42, domain::AISessionID{qv::Uuid::random()}, false);
  EXPECT_TRUE(tool.isRecovered);
}

}  // namespace
}  // namespace qv::ai
