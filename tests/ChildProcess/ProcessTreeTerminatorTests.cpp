#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include "ChildProcess/ProcessLifetime.h"
#include "ChildProcess/ProcessTreeTerminator.h"
#include "ChildProcess/SpawnedProcess.h"
#include "ChildTesting.h"

namespace qv::childprocess {
namespace {

using concurrency::Async;
using concurrency::testing::runToEnd;
using Outcome = ProcessTreeTerminator::Outcome;

constexpr ProcessTreeTerminator quick{std::chrono::milliseconds(300), std::chrono::milliseconds(20)};

TEST(ProcessLifetime, SignalsStopOnceTheReapBegins) {
  ProcessLifetime lifetime;
  int sent = 0;
  EXPECT_TRUE(lifetime.unlessReaped([&] { ++sent; }));
  EXPECT_FALSE(lifetime.isReaped());
  EXPECT_EQ(lifetime.markReaped([&] { return lifetime.isReaped() ? 42 : 0; }), 42)
      << "marked before the reap runs";
  EXPECT_FALSE(lifetime.unlessReaped([&] { ++sent; }));
  EXPECT_EQ(sent, 1);
}

class ProcessTreeTerminatorTest : public ::testing::Test {
 protected:
  std::shared_ptr<SpawnedProcess> launchReady(const std::string& script) {
    auto receiver = std::make_shared<testing::CollectingReceiver>("ready");
    auto process =
        SpawnedProcess::launch(context.get_executor(), testing::shell(script), receiver, ChildInput::none);
    if (!process) return nullptr;
    runToEnd(context, receiver->markerLatch->wait());
    return *process;
  }
  asio::io_context context;
};

TEST_F(ProcessTreeTerminatorTest, GroupsThatAreGoneOrInvalidGetNoSignal) {
  EXPECT_EQ(runToEnd(context, quick.terminate(0, SIGTERM)), Outcome::alreadyGone);
  EXPECT_EQ(runToEnd(context, quick.terminate(-1, SIGTERM)), Outcome::alreadyGone);
  auto process = launchReady("echo ready");
  ASSERT_TRUE(process);
  runToEnd(context, process->waitForExit());
  EXPECT_FALSE(ProcessTreeTerminator::isGroupAlive(process->processID()));
  EXPECT_EQ(runToEnd(context, quick.terminate(process->processID(), SIGTERM)), Outcome::alreadyGone);
  runToEnd(context, process->dispose());
}

TEST_F(ProcessTreeTerminatorTest, WholeGroupIsTerminatedOrKilled) {
  // The leader catches SIGTERM (so its child keeps the default), reaps the child the signal ended
  // and exits: no orphan is left for init to collect, which may never happen in a container.
  auto polite = launchReady(
      "exec python3 -c 'import signal, subprocess\n"
      "signal.signal(signal.SIGTERM, lambda *_: None)\n"
      "child = subprocess.Popen([\"sleep\", \"30\"])\n"
      "print(\"ready\", flush=True)\n"
      "child.wait()'");
  ASSERT_TRUE(polite);
  EXPECT_EQ(runToEnd(context, ProcessTreeTerminator{}.terminate(polite->processID(), SIGTERM)),
            Outcome::terminated);
  EXPECT_FALSE(ProcessTreeTerminator::isGroupAlive(polite->processID())) << "the background sleep went too";
  runToEnd(context, polite->dispose());

  auto stubborn = launchReady("trap '' TERM; echo ready; while :; do sleep 0.05; done");
  ASSERT_TRUE(stubborn);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(runToEnd(context, quick.terminate(stubborn->processID(), SIGTERM)), Outcome::killed);
  EXPECT_GE(std::chrono::steady_clock::now() - started, quick.grace);
  EXPECT_EQ(runToEnd(context, stubborn->waitForExit()).signal, SIGKILL);
  runToEnd(context, stubborn->dispose());
}

Async<bool> aliveFor(std::shared_ptr<int> checks) {
  co_return (*checks)-- > 0;
}

TEST_F(ProcessTreeTerminatorTest, ProbeAndSenderOfTheCallersOwn) {
  struct Case {
    int aliveChecks;
    Outcome outcome;
    std::vector<int> sent;
  };
  const Case cases[] = {
      {0, Outcome::alreadyGone, {}},
      {2, Outcome::terminated, {SIGINT}},
      {1'000'000, Outcome::killed, {SIGINT, SIGKILL}},
  };
  for (const auto& testCase : cases) {
    auto checks = std::make_shared<int>(testCase.aliveChecks);
    std::vector<int> sent;
    auto outcome = runToEnd(context, quick.terminate(
                                         SIGINT, [checks] { return aliveFor(checks); },
                                         [&sent](int signal) { sent.push_back(signal); }));
    EXPECT_EQ(outcome, testCase.outcome);
    EXPECT_EQ(sent, testCase.sent);
  }
}

TEST(SessionProcesses, GroupsOfOneSessionAboveOne) {
  platform::FakeProcessTable table(
      {{10, 10, 7}, {11, 10, 7}, {12, 12, 7}, {13, 1, 7}, {14, 0, 7}, {15, 15, 8}});
  EXPECT_EQ(SessionProcesses::processGroups(7, table), (std::set<pid_t>{10, 12}));
  EXPECT_TRUE(SessionProcesses::processGroups(1, table).empty());
  EXPECT_TRUE(SessionProcesses::processGroups(0, table).empty());
  EXPECT_EQ(SessionProcesses::signalGroups(99, SIGTERM, table), 0);
}

TEST(SessionProcesses, ReachesTheGroupsOfALiveSession) {
  // The test's own session may be the container's first one, which is never signalled,
  // so a child starts a session of its own.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setsid();
    char byte = 1;
    (void)!::write(ready[1], &byte, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  // Signal 0 only checks delivery.
  EXPECT_EQ(SessionProcesses::signalGroups(child, 0, SessionProcesses::systemTable()), 1);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
}

}  // namespace
}  // namespace qv::childprocess
