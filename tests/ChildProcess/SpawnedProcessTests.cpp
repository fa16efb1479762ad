#include <gtest/gtest.h>
#include <asio/executor_work_guard.hpp>
#include <asio/use_future.hpp>
#include <fcntl.h>
#include <sys/wait.h>
#include <csignal>
#include <filesystem>
#include <set>
#include <sstream>
#include <future>
#include <thread>

#include "ChildProcess/SpawnedProcess.h"
#include "ChildTesting.h"
#include "support/TemporaryFolder.h"

namespace qv::childprocess {
namespace {

using concurrency::Async;
using concurrency::testing::drain;
using concurrency::testing::runToEnd;
using concurrency::testing::start;
using domain::ExitInfo;
using domain::LogStream;
using Outcome = ProcessTreeTerminator::Outcome;
using testing::CollectingReceiver;
using testing::shell;

std::size_t openDescriptorCount() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

class SpawnedProcessTest : public ::testing::Test {
 protected:
  std::shared_ptr<SpawnedProcess> launch(const ChildProcessPlan& plan, ChildInput input = ChildInput::none) {
    auto process = SpawnedProcess::launch(context.get_executor(), plan, receiver, input);
    if (!process) ADD_FAILURE() << "launch failed: " << process.error().index();
    return process ? *process : nullptr;
  }
  ExitInfo finish(const std::shared_ptr<SpawnedProcess>& process) {
    auto exit = runToEnd(context, process->waitForExit());
    runToEnd(context, process->wait());
    runToEnd(context, process->dispose());
    return exit;
  }

  asio::io_context context;
  std::shared_ptr<CollectingReceiver> receiver = std::make_shared<CollectingReceiver>("ready");
};

TEST_F(SpawnedProcessTest, ExitCodesSignalsAndOutputStreams) {
  auto exited = launch(shell("echo out; echo err >&2; exit 3"));
  auto exit = finish(exited);
  EXPECT_EQ(exit.code, 3);
  EXPECT_FALSE(exit.signal);
  EXPECT_EQ(receiver->text(LogStream::output), "out\n");
  EXPECT_EQ(receiver->text(LogStream::error), "err\n");
  EXPECT_FALSE(runToEnd(context, exited->isRunning()));
  EXPECT_EQ(runToEnd(context, exited->exitInfo()), exit);

  auto killed = launch(shell("kill -KILL $$"));
  auto killedExit = finish(killed);
  EXPECT_EQ(killedExit.signal, 9);
  EXPECT_FALSE(killedExit.code);
}

TEST_F(SpawnedProcessTest, EveryWaiterGetsTheSameExit) {
  auto process = launch(shell("exit 0"));
  auto first = concurrency::testing::start(context, process->waitForExit());
  auto second = concurrency::testing::start(context, process->waitForExit());
  auto exit = finish(process);
  ASSERT_TRUE(first->done() && second->done());
  EXPECT_EQ(first->value(), exit);
  EXPECT_EQ(second->value(), exit);
  EXPECT_EQ(runToEnd(context, process->waitForExit()), exit);
}

TEST_F(SpawnedProcessTest, LaunchFailuresLeaveNoDescriptorOpen) {
  qv::test::TemporaryFolder folder;
  auto file = folder.path() / "plain-file";
  std::fclose(std::fopen(file.c_str(), "w"));
  const auto before = openDescriptorCount();
  struct Case {
    ChildProcessPlan plan;
    domain::LaunchFailureReason reason;
  };
  namespace Reason = domain::LaunchFailureReasonCase;
  const Case cases[] = {
      {{"/nonexistent/program", {}, "/", {}}, Reason::executableNotFound{}},
      {{"no-such-program-on-path", {}, "/", {}}, Reason::executableNotFound{}},
      {{"/bin/true", {}, file.string(), {}}, Reason::workingDirectoryUnavailable{}},
      {{"/bin/true", {}, (folder.path() / "missing").string(), {}}, Reason::workingDirectoryUnavailable{}},
      {{file.string(), {}, "/", {}}, Reason::permissionDenied{}},
      {{"/bin/echo", {std::string("a\0b", 3)}, "/", {}}, Reason::systemError{EINVAL}},
      {{"/bin/true", {}, "/", {{"A=B", "c"}}}, Reason::systemError{EINVAL}},
  };
  for (const auto& testCase : cases) {
    auto process = SpawnedProcess::launch(context.get_executor(), testCase.plan, receiver, ChildInput::pipe);
    ASSERT_FALSE(process) << testCase.plan.executable;
    EXPECT_EQ(process.error(), testCase.reason) << testCase.plan.executable;
  }
  EXPECT_EQ(openDescriptorCount(), before);
}

TEST_F(SpawnedProcessTest, EnvironmentDropsExcludedVariablesAndAppliesThePlan) {
  ::setenv("CLAUDECODE", "1", 1);
  ::setenv("CLAUDE_CODE_SSE_PORT", "9", 1);
  ::setenv("QV_INHERITED", "agent", 1);
  auto plan = ChildProcessPlan{"env", {}, "/", {{"QV_INHERITED", "plan"}, {"CLAUDE_PID", "set by plan"}}};
  finish(launch(plan));
  auto output = "\n" + receiver->text(LogStream::output);
  EXPECT_EQ(output.find("\nCLAUDECODE="), std::string::npos);
  EXPECT_EQ(output.find("\nCLAUDE_CODE_SSE_PORT="), std::string::npos);
  EXPECT_NE(output.find("\nQV_INHERITED=plan\n"), std::string::npos);
  EXPECT_NE(output.find("\nCLAUDE_PID=set by plan\n"), std::string::npos)
      << "the plan may set an excluded name";
  ::unsetenv("CLAUDECODE");
  ::unsetenv("CLAUDE_CODE_SSE_PORT");
  ::unsetenv("QV_INHERITED");
}

TEST_F(SpawnedProcessTest, WorkingDirectoryAndEmptyInput) {
  qv::test::TemporaryFolder folder;
  auto plan = shell("pwd; cat; echo \"read $?\"");
  plan.workingDirectory = folder.path().string();
  auto process = launch(plan);
  EXPECT_FALSE(runToEnd(context, process->write(Bytes::fromText("x")))) << "no input pipe";
  finish(process);
  EXPECT_EQ(receiver->text(LogStream::output), folder.path().string() + "\nread 0\n");
}

TEST_F(SpawnedProcessTest, WritesArriveInOrderEvenPastAFullPipe) {
  auto process = launch(ChildProcessPlan{"cat", {}, "/", {}}, ChildInput::pipe);
  std::string large(1 << 20, 'x');
  for (std::size_t index = 0; index < large.size(); index += 4096)
    large[index] = static_cast<char>('a' + index % 26);
  // Started in this order, so they reach the process in this order; the second is queued behind
  // the first while the pipe is full.
  auto first = concurrency::testing::start(context, process->write(Bytes::fromText(large)));
  auto second = concurrency::testing::start(context, process->write(Bytes::fromText("|tail")));
  while (!first->done() || !second->done()) ASSERT_NE(context.run_one(), 0u);
  EXPECT_TRUE(first->value());
  EXPECT_TRUE(second->value());
  EXPECT_TRUE(runToEnd(context, process->write(Bytes())));
  runToEnd(context, process->closeInput());
  EXPECT_FALSE(runToEnd(context, process->write(Bytes::fromText("late"))));
  EXPECT_EQ(finish(process).code, 0);
  auto output = receiver->text(LogStream::output);
  EXPECT_EQ(output.size(), large.size() + 5);
  EXPECT_TRUE(output == large + "|tail") << "the bytes arrive whole and in call order";
}

TEST_F(SpawnedProcessTest, WritingToAClosedInputFailsWithoutASignal) {
  auto process = launch(ChildProcessPlan{"true", {}, "/", {}}, ChildInput::pipe);
  runToEnd(context, process->waitForExit());
  EXPECT_FALSE(runToEnd(context, process->write(Bytes::fromText("nobody reads this"))));
  EXPECT_FALSE(runToEnd(context, process->write(Bytes::fromText("again"))));
  finish(process);
}

TEST_F(SpawnedProcessTest, OutputOfAGrandchildOutlivesTheExit) {
  auto process = launch(shell("(sleep 0.3; echo late) & echo early"));
  auto exit = runToEnd(context, process->waitForExit());
  EXPECT_EQ(exit.code, 0);
  runToEnd(context, process->wait());
  EXPECT_EQ(receiver->text(LogStream::output), "early\nlate\n");
  runToEnd(context, process->dispose());
}

TEST_F(SpawnedProcessTest, TerminateOutcomes) {
  auto polite = launch(shell("echo ready; exec sleep 30"));
  runToEnd(context, receiver->markerLatch->wait());
  EXPECT_EQ(runToEnd(context, polite->terminate(std::chrono::seconds(2))),
            Outcome::terminated);
  EXPECT_EQ(finish(polite).signal, SIGTERM);
  EXPECT_EQ(runToEnd(context, polite->terminate()), Outcome::alreadyGone);

  receiver = std::make_shared<CollectingReceiver>("ready");
  auto stubborn = launch(shell("trap '' TERM; echo ready; while :; do sleep 0.05; done"));
  runToEnd(context, receiver->markerLatch->wait());
  EXPECT_EQ(runToEnd(context, stubborn->terminate(std::chrono::milliseconds(300))), Outcome::killed);
  EXPECT_EQ(finish(stubborn).signal, SIGKILL);
}

// terminate() holds the process only weakly while it waits: an owner that lets go ends the wait.
TEST_F(SpawnedProcessTest, TerminateEndsWhenTheOwnerLetsGoOfTheProcess) {
  auto stubborn = launch(shell("trap '' TERM; echo ready; while :; do sleep 0.05; done"));
  runToEnd(context, receiver->markerLatch->wait());
  const pid_t processID = stubborn->processID();
  auto outcome = start(context, stubborn->terminate(std::chrono::minutes(10)));
  drain(context);
  stubborn.reset();
  context.restart();
  while (!outcome->done() && context.run_one_for(std::chrono::seconds(10)) != 0) {
  }
  ::killpg(processID, SIGKILL);
  context.restart();
  context.run_for(std::chrono::seconds(10));  // the exit watch reaps it
  ASSERT_TRUE(outcome->done());
  EXPECT_EQ(outcome->value(), Outcome::terminated);
}

TEST_F(SpawnedProcessTest, ChildrenDoNotInheritTheAgentsIgnoredSignals) {
  auto previous = std::signal(SIGTERM, SIG_IGN);
  auto process = launch(shell("echo ready; exec sleep 30"));
  runToEnd(context, receiver->markerLatch->wait());
  auto outcome =
      runToEnd(context, process->terminate(std::chrono::seconds(5)));
  std::signal(SIGTERM, previous);
  EXPECT_EQ(outcome, Outcome::terminated);
  EXPECT_EQ(finish(process).signal, SIGTERM);
}

// The reaper runs after the owner has let go of the process; the clock it reads must still be there.
TEST_F(SpawnedProcessTest, TheReaperOwnsItsClockAfterTheOwnerLetsGo) {
  auto clock = std::make_shared<ManualClock>();
  std::weak_ptr<ManualClock> watched = clock;
  pid_t processID = 0;
  {
    auto launched = SpawnedProcess::launch(context.get_executor(), shell("sleep 0.3"), receiver,
                                           ChildInput::none, [clock] { return clock->now(); });
    ASSERT_TRUE(launched);
    processID = (*launched)->processID();
  }
  clock.reset();
  EXPECT_FALSE(watched.expired()) << "the pending reap keeps the clock";
  context.run();
  EXPECT_TRUE(watched.expired()) << "the reap released the clock";
  EXPECT_EQ(::kill(processID, 0), -1) << "the child was reaped";
}

// A disposed child that is still running is reaped once it ends instead of staying a zombie.
TEST_F(SpawnedProcessTest, AChildDisposedWhileRunningIsStillReaped) {
  auto process = launch(shell("exec sleep 30"));
  const pid_t processID = process->processID();
  runToEnd(context, process->dispose());
  ASSERT_EQ(::kill(processID, SIGKILL), 0);
  process.reset();
  context.restart();
  context.run();
  const bool reaped = ::kill(processID, 0) == -1 && errno == ESRCH;
  if (!reaped) ::waitpid(processID, nullptr, 0);
  EXPECT_TRUE(reaped);
}

// A child holds its standard three and nothing else: not what the agent made for another child, and
// not what the test runner left open without close-on-exec either.
TEST_F(SpawnedProcessTest, AChildHoldsOnlyItsStandardDescriptors) {
  const std::set<int> expected = {0, 1, 2};
  // Another child's pipes and pidfd are open in the agent while this one starts.
  auto neighbour = launch(ChildProcessPlan{"cat", {}, "/", {}}, ChildInput::pipe);
  auto process = launch(shell("ls /proc/$$/fd"), ChildInput::pipe);
  runToEnd(context, process->closeInput());
  EXPECT_EQ(finish(process).code, 0);
  std::set<int> inherited;
  std::istringstream lines(receiver->text(LogStream::output));
  for (std::string line; std::getline(lines, line);) inherited.insert(std::stoi(line));
  EXPECT_EQ(inherited, expected);
  runToEnd(context, neighbour->closeInput());
  finish(neighbour);
}

TEST(InheritedEnvironment, FiltersExactNamesOnly) {
  auto filtered =
      InheritedEnvironment::filtered({{"CLAUDECODE", "1"}, {"claudecode", "2"}, {"PATH", "/bin"}});
  EXPECT_EQ(filtered, (std::map<std::string, std::string>{{"claudecode", "2"}, {"PATH", "/bin"}}));
  EXPECT_EQ(InheritedEnvironment::excludedNames().size(), 12u);
}

}  // namespace
}  // namespace qv::childprocess

namespace qv::childprocess {
namespace {

Async<std::string> echoThroughCat(concurrency::Executor executor, int index) {
  auto receiver = std::make_shared<CollectingReceiver>();
  auto launched =
      SpawnedProcess::launch(executor, ChildProcessPlan{"cat", {}, "/", {}}, receiver, ChildInput::pipe);
  if (!launched) co_return "launch failed";
  auto process = *launched;
  for (int line = 0; line < 50; ++line)
    co_await process->write(Bytes::fromText(std::to_string(index) + ":" + std::to_string(line) + "\n"));
  co_await process->closeInput();
  auto exit = co_await process->waitForExit();
  co_await process->wait();
  co_await process->dispose();
  co_return exit.code == 0 ? receiver->text(LogStream::output) : "failed";
}

Async<ProcessTreeTerminator::Outcome> stopWhileTalking(concurrency::Executor executor) {
  auto receiver = std::make_shared<CollectingReceiver>();
  auto launched = SpawnedProcess::launch(executor, shell("yes talking"), receiver, ChildInput::none);
  if (!launched) co_return ProcessTreeTerminator::Outcome::alreadyGone;
  auto outcome = co_await (*launched)->terminate();
  co_await (*launched)->dispose();
  co_return outcome;
}

TEST(SpawnedProcessThreads, ChildrenOnALoopWithSeveralThreads) {
  asio::io_context context;
  auto work = asio::make_work_guard(context);
  std::vector<std::thread> threads;
  for (int index = 0; index < 4; ++index) threads.emplace_back([&context] { context.run(); });
  std::vector<std::future<std::string>> echoes;
  for (int index = 0; index < 6; ++index)
    echoes.push_back(
        asio::co_spawn(context, echoThroughCat(context.get_executor(), index), asio::use_future));
  auto stopped = asio::co_spawn(context, stopWhileTalking(context.get_executor()), asio::use_future);
  for (int index = 0; index < 6; ++index) {
    std::string expected;
    for (int line = 0; line < 50; ++line)
      expected += std::to_string(index) + ":" + std::to_string(line) + "\n";
    EXPECT_EQ(echoes[static_cast<std::size_t>(index)].get(), expected);
  }
  EXPECT_EQ(stopped.get(), ProcessTreeTerminator::Outcome::terminated);
  work.reset();
  for (auto& thread : threads) thread.join();
}

}  // namespace
}  // namespace qv::childprocess
