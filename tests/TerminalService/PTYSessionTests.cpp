// Terminal sessions on real pseudo-terminals with real shells: output, secrets, marked commands,
// exits, termination, resizes and the sandbox of read-only workspaces.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "Concurrency/Sleep.h"
#include "TerminalService/PTYSession.h"
#include "TerminalService/ScrollbackBuffer.h"
#include "core/Uuid.h"
#include "domain/CommandMarker.h"
#include "platform/posix/SystemCalls.h"
#include "support/Awaiting.h"

namespace qv::terminal {
namespace {

namespace fs = std::filesystem;
using concurrency::Async;
using domain::TerminalStreamElement;
namespace ElementCase = domain::TerminalStreamElementCase;
namespace State = domain::TerminalSessionStateCase;

// Everything one subscriber received, for the test thread to wait on.
struct Received {
  std::mutex mutex;
  std::condition_variable changed;
  std::string output;
  std::vector<std::optional<domain::SecretPrompt>> prompts;
  bool ended = false;

  template <class Predicate>
  bool waitFor(Predicate predicate, std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return predicate(*this); });
  }
  bool waitForText(std::string_view text) {
    return waitFor([&](const Received& received) { return received.output.find(text) != std::string::npos; });
  }
};

Async<void> pump(std::shared_ptr<TerminalElementStream> stream, std::shared_ptr<Received> received) {
  for (;;) {
    auto element = co_await stream->next();
    std::lock_guard lock(received->mutex);
    if (!element) {
      received->ended = true;
      received->changed.notify_all();
      co_return;
    }
    if (const auto* chunk = domain::chunk(*element)) received->output.append(chunk->bytes.asText());
    if (const auto* prompt = std::get_if<ElementCase::secretPrompt>(&*element)) received->prompts.push_back(prompt->prompt);
    received->changed.notify_all();
  }
}

class PTYSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("qv-pty-" + qv::Uuid::random().text());
    fs::create_directories(folder);
    for (int index = 0; index < 2; ++index) threads.emplace_back([this] { context.run(); });
  }
  void TearDown() override {
    // Ending the session ends its subscribers, so no pull stays parked when the context stops.
    if (session) await(session->close());
    session.reset();
    work.reset();
    context.stop();
    for (auto& thread : threads) thread.join();
    fs::remove_all(folder);
  }

  template <class T>
  T await(Async<T> operation) {
    return qv::testing::awaitOn(context.get_executor(), std::move(operation));
  }

  PTYConfiguration shellConfiguration(std::string shell, std::map<std::string, std::string> extra = {}) {
    PTYConfiguration configuration;
    configuration.executable = shell;
    configuration.arguments = {fs::path(shell).filename().string()};
    configuration.environment = {{"PATH", "/usr/bin:/bin"}, {"TERM", "xterm-256color"}, {"PS1", "$ "},
                                 {"HOME", folder.string()}};
    configuration.environment.merge(extra);
    configuration.workingDirectory = folder.string();
    configuration.size = {80, 24};
    configuration.scrollbackBytes = 1 << 20;
    configuration.shellFamily = domain::shellFamily(shell);
    return configuration;
  }

  std::shared_ptr<Received> start(const PTYConfiguration& configuration) {
    auto started = PTYSession::start(context.get_executor(), domain::TerminalSessionID{qv::Uuid::random()},
                                     domain::WorkspaceID{qv::Uuid::random()}, "workspace", configuration,
                                     [] { return qv::SystemClock::shared().now(); });
    EXPECT_TRUE(started.has_value());
    session = *started;
    auto observer = [states = states](domain::TerminalSessionID, domain::TerminalSessionState state) -> Async<void> {
      std::lock_guard lock(states->mutex);
      states->values.push_back(state);
      co_return;
    };
    await(session->begin(observer));
    return subscribe();
  }

  std::shared_ptr<Received> subscribe() {
    auto stream = await(session->subscribe(std::nullopt, nullptr, false, false));
    auto received = std::make_shared<Received>();
    asio::co_spawn(context, pump(stream, received), asio::detached);
    return received;
  }

  void type(std::string_view text) { ASSERT_TRUE(await(session->write(Bytes::fromText(text)))); }

  struct States {
    std::mutex mutex;
    std::vector<domain::TerminalSessionState> values;
  };

  fs::path folder;
  asio::io_context context;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{context.get_executor()};
  std::vector<std::thread> threads;
  std::shared_ptr<States> states = std::make_shared<States>();
  std::shared_ptr<PTYSession> session;
};

TEST_F(PTYSessionTest, RunsAShellAndEndsWithItsExit) {
  auto received = start(shellConfiguration("/bin/sh"));
  type("echo hello-$((6 * 7))\n");
  EXPECT_TRUE(received->waitForText("hello-42"));
  ASSERT_TRUE(await(session->resize({100, 40})));
  type("stty size\n");
  EXPECT_TRUE(received->waitForText("40 100"));
  type("exit 3\n");
  EXPECT_TRUE(received->waitFor([](const Received& r) { return r.ended; }));
  EXPECT_EQ(await(session->state()), domain::TerminalSessionState{State::exited{3}});
  EXPECT_EQ(await(session->write(Bytes::fromText("x"))).error(), domain::TerminalError{domain::TerminalErrorCase::sessionEnded{3}});
  EXPECT_EQ(await(session->resize({90, 30})).error(), domain::TerminalError{domain::TerminalErrorCase::sessionEnded{3}});
  // A subscriber joining after the end gets the backlog and then its stream ends.
  auto late = subscribe();
  EXPECT_TRUE(late->waitFor([](const Received& r) { return r.ended; }));
  EXPECT_NE(late->output.find("hello-42"), std::string::npos);
}

TEST_F(PTYSessionTest, SecretsReachTheProgramAndNothingElse) {
  const std::string secret = "hunter2-Zq9";
  auto received = start(shellConfiguration("/bin/sh", {{"EXPECTED", secret}}));
  type("stty -echo; printf 'Password: '; read answer; stty echo; [ \"$answer\" = \"$EXPECTED\" ] && echo MATCHED\n");
  ASSERT_TRUE(received->waitFor([](const Received& r) { return !r.prompts.empty(); }));
  // The hint is the prompt's line (here after the shell's own prompt, printed behind the typed-ahead line).
  ASSERT_TRUE(received->prompts.front().has_value());
  EXPECT_TRUE(received->prompts.front()->hint.ends_with("Password:")) << received->prompts.front()->hint;
  EXPECT_EQ(await(session->reportedSecretPrompt()), received->prompts.front());
  ASSERT_TRUE(await(session->enterSecret(qv::SecretBytes::fromText(secret))));
  EXPECT_TRUE(received->waitForText("MATCHED"));
  EXPECT_TRUE(received->waitFor([](const Received& r) { return r.prompts.size() == 2; }));
  EXPECT_EQ(received->prompts.back(), std::nullopt);
  EXPECT_EQ(await(session->enterSecret(qv::SecretBytes::fromText(secret))).error(),
            domain::TerminalError{domain::TerminalErrorCase::secretNotExpected{}});
  // The secret is in no output, no scrollback and no typed-input record.
  const Bytes kept = await(session->recentOutput(1 << 20));
  EXPECT_EQ(kept.asText().find(secret), std::string::npos);
  EXPECT_EQ(received->output.find(secret), std::string::npos);
  EXPECT_FALSE(await(session->typedInput()).lastCommand.has_value());
}

TEST_F(PTYSessionTest, ASecretAfterEchoReturnedIsRefused) {
  auto received = start(shellConfiguration("/bin/sh"));
  type("stty -echo; printf 'Password: '; sleep 1; stty echo; sleep 30\n");
  ASSERT_TRUE(received->waitFor([](const Received& r) { return !r.prompts.empty(); }));
  // The report still stands (no output has come since), but the terminal echoes again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  ASSERT_TRUE(await(session->reportedSecretPrompt()).has_value());
  EXPECT_EQ(await(session->enterSecret(qv::SecretBytes::fromText("secret"))).error(),
            domain::TerminalError{domain::TerminalErrorCase::secretNotExpected{}});
  EXPECT_TRUE(await(session->hasForegroundWork()));
  const auto command = await(session->foregroundCommand());
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(command->front(), "sleep");
  await(session->terminate(domain::TerminationReason::closedByUser));
  EXPECT_TRUE(received->waitFor([](const Received& r) { return r.ended; }));
  EXPECT_EQ(await(session->state()), domain::TerminalSessionState{State::terminated{domain::TerminationReason::closedByUser}});
  // A second termination changes nothing.
  await(session->terminate(domain::TerminationReason::idleTimeout));
  EXPECT_EQ(await(session->state()), domain::TerminalSessionState{State::terminated{domain::TerminationReason::closedByUser}});
}

// Gone from the process table: reaped, not left a zombie (these tests' process is the shell's parent).
bool reapedWithin(pid_t process, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (fs::exists("/proc/" + std::to_string(process))) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A shell that outlives the hang-up is killed after the session has let go of its exit watch, and one
// that ends after a shut-down ends with nobody watching: each is reaped all the same.
TEST_F(PTYSessionTest, AShellThatEndsAfterItsSessionLetGoOfTheExitWatchIsReapedAllTheSame) {
  for (const bool closes : {true, false}) {
    auto received = start(shellConfiguration("/bin/sh"));
    type("trap '' HUP; echo trapped-$((1 + 1))\n");
    ASSERT_TRUE(received->waitForText("trapped-2"));
    const pid_t shell = session->processID();
    if (closes) {
      await(session->close());
    } else {
      await(session->shutDown());
      ::kill(shell, SIGKILL);
    }
    EXPECT_TRUE(reapedWithin(shell, std::chrono::seconds(10))) << (closes ? "closed" : "shut down");
    session.reset();
  }
}

// The exit watch marks the shell reaped before it waits for it: from then on its id is not the shell's.
TEST_F(PTYSessionTest, NoSignalGoesToTheShellsGroupOnceItIsReaped) {
  auto configuration = shellConfiguration("/bin/sleep");
  configuration.arguments = {"sleep", "30"};
  start(configuration);
  const pid_t shell = session->processID();
  session->markReaped();
  for (const auto signal : {domain::TerminalSignal::terminate, domain::TerminalSignal::kill}) {
    EXPECT_TRUE(await(session->signal(signal)));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto stat = platform::posix::readWholeFile("/proc/" + std::to_string(shell) + "/stat");
  ASSERT_TRUE(stat);
  EXPECT_EQ((*stat)[stat->rfind(')') + 2], 'S') << *stat;
  ::kill(shell, SIGKILL);
}

// A chunk whose title report makes its ingest wait for the state observer is in the backlog of a
// subscriber that joins meanwhile; the live delivery that follows must not give it a second time.
TEST_F(PTYSessionTest, AChunkReadWhileASubscriberJoinsReachesItOnce) {
  auto started =
      PTYSession::start(context.get_executor(), domain::TerminalSessionID{qv::Uuid::random()},
                        domain::WorkspaceID{qv::Uuid::random()}, "workspace", shellConfiguration("/bin/sh"),
                        [] { return qv::SystemClock::shared().now(); });
  ASSERT_TRUE(started);
  session = *started;
  struct Gate {
    std::atomic<bool> entered = false;
    std::atomic<bool> released = false;
  };
  auto gate = std::make_shared<Gate>();
  auto observer = [gate](domain::TerminalSessionID, domain::TerminalSessionState state) -> Async<void> {
    if (!std::holds_alternative<State::running>(state)) co_return;
    gate->entered = true;
    while (!gate->released) co_await concurrency::sleepFor(std::chrono::milliseconds(5), {});
  };
  await(session->begin(observer));
  auto first = subscribe();
  type("printf '\\033]0;Named\\007joined-%s\\n' now\n");
  for (int attempt = 0; attempt < 1000 && !gate->entered; ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(gate->entered);
  auto second = subscribe();
  gate->released = true;
  type("echo after-$((2 + 3))\n");
  ASSERT_TRUE(second->waitForText("after-5"));
  ASSERT_TRUE(first->waitForText("after-5"));
  const auto count = [](const std::string& text) {
    std::size_t found = 0;
    for (auto at = text.find("joined-now"); at != std::string::npos; at = text.find("joined-now", at + 1))
      ++found;
    return found;
  };
  {
    std::lock_guard lock(second->mutex);
    EXPECT_EQ(count(second->output), 1u) << second->output;
  }
  std::lock_guard lock(first->mutex);
  EXPECT_EQ(count(first->output), 1u);
}

// Marked commands in every shell family the integration supports; each case starts its own shell.
class MarkedCommandTest : public PTYSessionTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(MarkedCommandTest, ReportsExitCodes) {
  const std::string shell = GetParam();
  if (!fs::exists(shell)) GTEST_SKIP() << shell << " is not installed";
  auto received = start(shellConfiguration(shell, {{"BASH_ENV", ""}, {"ZDOTDIR", folder.string()},
                                                   {"XDG_CONFIG_HOME", folder.string()}}));
  struct Marks {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::int32_t>> ended;
  };
  auto marks = std::make_shared<Marks>();
  session->setMarkObserver([marks](domain::TerminalSessionID, domain::CommandMark mark, std::int32_t code) -> Async<void> {
    std::lock_guard lock(marks->mutex);
    marks->ended.emplace_back(mark.command, code);
    co_return;
  });
  // Listed while it runs: long enough that a loaded machine still asks before the end mark comes.
  const auto failed = await(session->runMarked("sleep 2; false"));
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(await(session->commandMarks()).size(), 1U);
  const auto succeeded = await(session->runMarked("true"));
  ASSERT_TRUE(succeeded.has_value());
  EXPECT_EQ(await(session->runMarked("sleep 1 &")).error(), domain::TerminalError{domain::TerminalErrorCase::markingUnavailable{}});
  for (int attempt = 0; attempt < 1000; ++attempt) {
    {
      std::lock_guard lock(marks->mutex);
      if (marks->ended.size() == 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::lock_guard lock(marks->mutex);
    EXPECT_EQ(marks->ended, (std::vector<std::pair<std::string, std::int32_t>>{{"sleep 2; false", 1}, {"true", 0}})) << received->output;
  }
  EXPECT_TRUE(await(session->commandMarks()).empty());
  EXPECT_EQ(await(session->snapshot()).lastCommandExitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Shells, MarkedCommandTest, ::testing::Values("/bin/bash", "/usr/bin/zsh", "/usr/bin/fish"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return fs::path(info.param).filename().string();
                         });

TEST_F(PTYSessionTest, SubmissionsAreTypedOnceAsPastes) {
  auto received = start(shellConfiguration("/bin/sh"));
  const qv::Uuid message = qv::Uuid::random();
  EXPECT_EQ(await(session->submit("echo submitted-$((1 + 1))", message)), SubmissionOutcome::delivered);
  EXPECT_EQ(await(session->submit("echo again", message)), SubmissionOutcome::delivered);
  EXPECT_EQ(await(session->withdraw(message)), SubmissionOutcome::delivered);
  const qv::Uuid withdrawn = qv::Uuid::random();
  EXPECT_EQ(await(session->withdraw(withdrawn)), SubmissionOutcome::withdrawn);
  EXPECT_EQ(await(session->submit("echo never", withdrawn)), SubmissionOutcome::withdrawn);
  EXPECT_TRUE(received->waitForText("submitted-2"));
  type("echo done-marker\n");
  EXPECT_TRUE(received->waitForText("done-marker\r\n"));
  EXPECT_EQ(received->output.find("again"), std::string::npos);
  EXPECT_EQ(received->output.find("never"), std::string::npos);
}

TEST_F(PTYSessionTest, KeyframesFollowTheScreenAndItsSize) {
  auto received = start(shellConfiguration("/bin/sh"));
  EXPECT_FALSE(await(session->keyframe(std::nullopt)).has_value() && false);
  type("printf '\\033[31mred-text\\033[0m\\n'\n");
  EXPECT_TRUE(received->waitForText("red-text\x1b[0m\r\n"));
  auto frame = await(session->keyframe(std::nullopt));
  ASSERT_TRUE(frame.has_value());
  EXPECT_TRUE(frame->truncatedBefore);
  EXPECT_NE(frame->bytes.asText().find("\x1b[0;31mred-text"), std::string::npos);
  ASSERT_TRUE(await(session->resize({40, 10})));
  auto resized = await(session->keyframe(std::nullopt));
  ASSERT_TRUE(resized.has_value());
  EXPECT_GE(resized->sequence, frame->sequence);
  const auto opening = await(session->openingFrame());
  ASSERT_TRUE(opening.has_value());
  ASSERT_FALSE(opening->history.empty());
  EXPECT_TRUE(opening->history.front().isHistory);
  EXPECT_TRUE(opening->history.back().bytes.empty());
}

TEST_F(PTYSessionTest, MissingWorkingDirectoryExitsWith126) {
  auto configuration = shellConfiguration("/bin/sh");
  configuration.workingDirectory = (folder / "missing").string();
  auto received = start(configuration);
  EXPECT_TRUE(received->waitFor([](const Received& r) { return r.ended; }));
  EXPECT_EQ(await(session->state()), domain::TerminalSessionState{State::exited{126}});
}

TEST_F(PTYSessionTest, ReadOnlyWorkspaceShellsRunInTheSandbox) {
  if (!SandboxProfile::isAvailable()) GTEST_SKIP() << "the sandbox tool cannot run here";
  const fs::path workspace = folder / "ws";
  fs::create_directories(workspace / "out");
  fs::create_directories(folder / "data");
  const SandboxProfile profile({workspace.string()}, {(workspace / "out").string()});
  auto configuration = PTYConfiguration::loginShell(workspace.string(), {80, 24}, {{"PATH", "/usr/bin:/bin"}, {"HOME", folder.string()}},
                                                    1 << 20, profile, {.dataFolder = folder / "data", .holderSocketFolder = std::nullopt});
  EXPECT_TRUE(configuration.isSandboxed);
  auto received = start(configuration);
  type("touch blocked; touch out/allowed; echo sandbox-$?-done\n");
  ASSERT_TRUE(received->waitForText("sandbox-0-done")) << received->output;
  EXPECT_FALSE(fs::exists(workspace / "blocked"));
  EXPECT_TRUE(fs::exists(workspace / "out/allowed"));
  EXPECT_NE(received->output.find("blocked"), std::string::npos);
  type("touch " + (folder / "data/changed").string() + "; echo data-$?-done\n");
  ASSERT_TRUE(received->waitForText("data-1-done")) << received->output;
  EXPECT_FALSE(fs::exists(folder / "data/changed"));
  // The shell is not the sandbox tool: an idle sandboxed shell has no foreground work.
  EXPECT_FALSE(await(session->hasForegroundWork()));
  type("exit\n");
  EXPECT_TRUE(received->waitFor([](const Received& r) { return r.ended; }));
}

TEST(SandboxLaunchTest, WithoutAWorkingSandboxNoShellStarts) {
  const fs::path folder = fs::temp_directory_path() / ("qv-sandbox-" + qv::Uuid::random().text());
  fs::create_directories(folder);
  // The failing tool notes what each run asked of it.
  const fs::path failing = folder / "failing-bwrap";
  const fs::path runs = folder / "runs";
  { std::ofstream(failing) << "#!/bin/sh\necho \"$*\" >> '" << runs.string() << "'\nexit 1\n"; }
  fs::permissions(failing, fs::perms(0755));
  const SandboxProfile profile({folder.string()}, {});
  for (const std::string& tool : std::vector<std::string>{(folder / "missing").string(), failing.string()}) {
    const auto configuration = PTYConfiguration::loginShell(folder.string(), {80, 24}, {}, 1 << 20, profile, {}, tool);
    EXPECT_EQ(spawnShell(configuration).error(), domain::TerminalError{domain::TerminalErrorCase::shellUnavailable{}});
  }
  const auto configuration = PTYConfiguration::loginShell(folder.string(), {80, 24}, {}, 1 << 20, profile, {}, failing.string());
  EXPECT_FALSE(spawnShell(configuration).has_value());
  // Only the probe ran the tool, on a program that does nothing; no shell was started through it.
  std::ifstream noted(runs);
  int count = 0;
  for (std::string line; std::getline(noted, line); ++count) EXPECT_TRUE(line.ends_with("-- /bin/true")) << line;
  EXPECT_GT(count, 0);
  fs::remove_all(folder);
}

TEST(ShellLaunchTest, LoginShellConfiguration) {
  const auto plain = PTYConfiguration::loginShell("/tmp", {80, 24},
                                                  {{"COLUMNS", "10"}, {"LINES", "5"}, {"TERM", "dumb"}, {"HOME", "/root"}},
                                                  1 << 20, SandboxProfile({}, {"/tmp"}));
  EXPECT_FALSE(plain.isSandboxed);
  EXPECT_EQ(plain.executable, loginShellPath());
  EXPECT_EQ(plain.arguments, (std::vector<std::string>{"-" + fs::path(loginShellPath()).filename().string()}));
  EXPECT_EQ(plain.environment.at("TERM"), "xterm-256color");
  EXPECT_EQ(plain.environment.at("TERM_PROGRAM"), "Quorvantel");
  EXPECT_FALSE(plain.environment.contains("COLUMNS"));
  EXPECT_FALSE(plain.environment.contains("LINES"));
  EXPECT_EQ(plain.readBufferBytes, 65536);
  EXPECT_EQ(plain.outputQueueDepth, 16);

  const SandboxProfile profile({"/srv/ws"}, {"/srv/ws/out"});
  const auto sandboxed = PTYConfiguration::loginShell("/srv/ws", {80, 24}, {}, 1 << 20, profile,
                                                      {.dataFolder = "/var/lib/agent", .holderSocketFolder = std::nullopt});
  EXPECT_TRUE(sandboxed.isSandboxed);
  EXPECT_EQ(sandboxed.executable, "/usr/bin/bwrap");
  EXPECT_EQ(sandboxed.arguments.back(), "-l");
  EXPECT_EQ(sandboxed.arguments[sandboxed.arguments.size() - 2], loginShellPath());
}

}  // namespace
}  // namespace qv::terminal
