// The runner over real children: reported states, back-off restarts, group-wide stops, adoption.
#include "processes/ManagedProcessRunner.h"

#include <asio/steady_timer.hpp>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "../support/Harness.h"
#include "Concurrency/Sleep.h"
#include "processes/ManagedLaunch.h"

namespace qv::processes {
namespace {

using namespace std::chrono_literals;
namespace State = domain::ManagedProcessStateCase;

// Records every snapshot the runner reports.
struct Recorder final : ManagedProcessObserving {
  std::vector<domain::ManagedProcess> seen;
  concurrency::Async<void> managedProcessDidChange(domain::ManagedProcess process) override {
    seen.push_back(std::move(process));
    co_return;
  }
  // The states as short words, with the attempt of restarting and the code or signal of crashed.
  std::vector<std::string> states() const {
    std::vector<std::string> words;
    for (const auto& process : seen) {
      std::visit(
          [&](const auto& state) {
            using T = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<T, State::restarting>)
              words.push_back("restarting " + std::to_string(state.attempt));
            else if constexpr (std::is_same_v<T, State::crashed>)
              words.push_back(state.exit.code     ? "crashed " + std::to_string(*state.exit.code)
                              : state.exit.signal ? "crashed signal " + std::to_string(*state.exit.signal)
                                                  : "crashed");
            else if constexpr (std::is_same_v<T, State::running>)
              words.push_back("running");
            else if constexpr (std::is_same_v<T, State::starting>)
              words.push_back("starting");
            else if constexpr (std::is_same_v<T, State::stopping>)
              words.push_back("stopping");
            else
              words.push_back("stopped");
          },
          process.state);
    }
    return words;
  }
};

// Descriptors this process holds open.
std::int64_t openDescriptors() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
}

class ManagedProcessRunnerTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManagedProcessRunner> runner(
      std::string command, std::vector<std::string> arguments,
      domain::RestartPolicy policy = domain::RestartPolicyCase::never{}, bool inTransientScope = false,
      const std::function<void(ManagedProcessRunner::Settings&)>& adjust = {}) {
    ManagedProcessRunner::Settings settings{
        .identifier = domain::ManagedProcessID(qv::Uuid::random()),
        .name = "web",
        .definition = {std::move(command), std::move(arguments), {}, {{"QV_RUNNER_TEST", "1"}}},
        .absoluteDirectory = std::filesystem::temp_directory_path().string(),
        .policy = std::move(policy),
        .logs = LogStore::make(context_.get_executor(), domain::ManagedProcessID(qv::Uuid::random()),
                               LogStore::standardCapacityBytes, 0),
        .observer = recorder_,
        .sleep = [this](qv::Duration span, concurrency::CancelToken token) -> concurrency::Async<bool> {
          delays_.push_back(span);
          if (holdsBackoff_) co_return co_await concurrency::sleepFor(1h, std::move(token));
          co_return true;
        },
        .now = [] { return qv::timestampFromMicroseconds(1'700'000'000'000'000); },
        .grace = 300ms,
        .inTransientScope = inTransientScope,
    };
    if (adjust) adjust(settings);
    return ManagedProcessRunner::make(context_.get_executor(), std::move(settings));
  }
  template <class T>
  T run(concurrency::Async<T> operation) {
    return concurrency::testing::runToEnd(context_, std::move(operation));
  }
  // Runs the agent's side until `condition` holds (up to about 10 s); whether it does.
  bool runUntil(const std::function<bool()>& condition) {
    for (int turn = 0; turn < 1000; ++turn) {
      if (condition()) return true;
      context_.restart();
      context_.run_for(10ms);
    }
    return condition();
  }
  // Runs the agent's side until the last reported state is `last`.
  bool until(const std::string& last) {
    return runUntil([&] { return !recorder_->seen.empty() && recorder_->states().back() == last; });
  }
  // Runs the agent's side until the runner's state says its child ended, told to observers or not.
  bool untilEnded(ManagedProcessRunner& runner) {
    return runUntil([&] { return !domain::isActive(run(runner.state())); });
  }

  asio::io_context context_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::vector<qv::Duration> delays_;
  bool holdsBackoff_ = false;
};

using Words = std::vector<std::string>;

TEST_F(ManagedProcessRunnerTest, StartAndStopRefuseWhatTheStateForbids) {
  auto idle = runner("sleep", {"30"});
  auto id = run(idle->snapshot()).id;
  EXPECT_EQ(run(idle->stop()),
            std::unexpected(domain::ProcessError(domain::ProcessErrorCase::notRunning{id})));
  EXPECT_TRUE(run(idle->start()));
  EXPECT_EQ(run(idle->start()),
            std::unexpected(domain::ProcessError(domain::ProcessErrorCase::alreadyRunning{id})));
  run(idle->update("api", domain::RestartPolicies::standard));
  auto renamed = run(idle->snapshot());
  EXPECT_EQ(renamed.name, "api");
  EXPECT_TRUE(std::holds_alternative<State::running>(renamed.state));
  EXPECT_TRUE(run(idle->stop()));
  EXPECT_EQ(recorder_->states(), (Words{"starting", "running", "running", "stopping", "stopped"}));
  EXPECT_EQ(recorder_->seen[2].name, "api");

  recorder_->seen.clear();
  auto missing = runner("qv-no-such-command", {});
  EXPECT_EQ(run(missing->start()),
            std::unexpected(domain::ProcessError(domain::ProcessErrorCase::launchFailed{
                domain::LaunchFailureReasonCase::executableNotFound{}})));
  EXPECT_EQ(recorder_->states(), (Words{"starting", "crashed"}));
  EXPECT_FALSE(run(missing->start())) << "a crashed runner tries again";
}

// The scope tool hands its process over to the program: the runner holds the program itself, which
// lives in a scope unit of its own.
TEST_F(ManagedProcessRunnerTest, AScopedLaunchIsTheProgramItselfInAScopeOfItsOwn) {
  if (!userServiceManagerRuns()) GTEST_SKIP() << "no user service manager answers here ($XDG_RUNTIME_DIR/systemd/private)";
  auto scoped = runner("sleep", {"30"}, domain::RestartPolicyCase::never{}, true);
  ASSERT_TRUE(run(scoped->start()));
  auto pid = domain::pid(run(scoped->state()));
  ASSERT_TRUE(pid);
  auto read = [&](const char* name) {
    std::ifstream file("/proc/" + std::to_string(pid->rawValue) + "/" + name);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  for (int turn = 0; turn < 3000 && read("comm") != "sleep\n"; ++turn) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read("comm"), "sleep\n");
  EXPECT_NE(read("cgroup").find(".scope"), std::string::npos) << read("cgroup");
  EXPECT_TRUE(run(scoped->stop()));
}

TEST_F(ManagedProcessRunnerTest, ExitsAreRestartedWithDoublingBackoffUntilThePolicyEnds) {
  struct Case {
    std::string script;
    domain::RestartPolicy policy;
    Words states;
    std::vector<qv::Duration> delays;
  };
  const Case cases[] = {
      {"exit 1",
       domain::RestartPolicyCase::onFailure{3, 100ms},
       {"starting", "running", "crashed 1", "restarting 1", "starting", "running", "crashed 1",
        "restarting 2", "starting", "running", "crashed 1", "restarting 3", "starting", "running",
        "crashed 1", "stopped"},
       {100ms, 200ms, 400ms}},
      {"exit 0", domain::RestartPolicies::standard, {"starting", "running", "stopped"}, {}},
      {"kill -9 $$",
       domain::RestartPolicyCase::never{},
       {"starting", "running", "crashed signal 9", "stopped"},
       {}},
      {"exit 3",
       domain::RestartPolicyCase::onFailure{0, 1s},
       {"starting", "running", "crashed 3", "stopped"},
       {}},
  };
  for (const auto& testCase : cases) {
    recorder_->seen.clear();
    delays_.clear();
    auto process = runner("sh", {"-c", testCase.script}, testCase.policy);
    EXPECT_TRUE(run(process->start()));
    EXPECT_TRUE(until("stopped")) << testCase.script;
    EXPECT_EQ(recorder_->states(), testCase.states) << testCase.script;
    EXPECT_EQ(delays_, testCase.delays) << testCase.script;
  }
}

TEST_F(ManagedProcessRunnerTest, StopEndsTheGroupAndCancelsAPendingRestart) {
  // SIGTERM is ignored by the shell and its sleeping child alike: only SIGKILL after the grace ends them.
  auto stubborn = runner("sh", {"-c", "trap '' TERM; echo ready; sleep 30 & wait"});
  auto output = run(stubborn->logs()->subscribe(std::nullopt));
  EXPECT_TRUE(run(stubborn->start()));
  auto ready = run(output.next());
  ASSERT_TRUE(ready && *ready);
  EXPECT_EQ((*ready)->bytes, (qv::Bytes{'r', 'e', 'a', 'd', 'y', '\n'}));
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(run(stubborn->stop()));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_EQ(run(stubborn->snapshot()).lastExit->signal, SIGKILL);

  recorder_->seen.clear();
  holdsBackoff_ = true;
  auto crashing = runner("sh", {"-c", "exit 1"}, domain::RestartPolicies::standard);
  EXPECT_TRUE(run(crashing->start()));
  EXPECT_TRUE(until("restarting 1"));
  EXPECT_TRUE(run(crashing->stop()));
  context_.restart();
  context_.run_for(100ms);
  EXPECT_EQ(recorder_->states(),
            (Words{"starting", "running", "crashed 1", "restarting 1", "stopping", "stopped"}));
}

TEST_F(ManagedProcessRunnerTest, WhatAChildWroteBeforeItEndedIsInItsLogBeforeItsEndIsTold) {
  // The log takes its turns only when the test runs them, so the first chunk read stays in delivery and
  // nothing more is read meanwhile: the rest of the output waits in the pipe (enlarged to hold it) while
  // the child ends and the runner sees its exit.
  asio::io_context logTurns;
  const auto store = LogStore::make(logTurns.get_executor(), domain::ManagedProcessID(qv::Uuid::random()),
                                    LogStore::standardCapacityBytes, 0);
  const std::string script =
      "import fcntl, os\n"
      "fcntl.fcntl(1, 1031, 1 << 19)\n"  // F_SETPIPE_SZ
      "os.write(1, b'x' * 300000 + b'\\nend\\n')\n";
  auto chatty = runner("python3", {"-c", script}, domain::RestartPolicyCase::never{}, false,
                       [&](ManagedProcessRunner::Settings& settings) {
                         settings.logs = store;
                         settings.outputDrain = 1h;
                       });
  ASSERT_TRUE(run(chatty->start()));
  ASSERT_TRUE(untilEnded(*chatty));
  context_.restart();
  context_.poll();
  EXPECT_EQ(recorder_->states().back(), "running") << "the exit is told once the output is in";

  ASSERT_TRUE(runUntil([&] {
    logTurns.restart();
    logTurns.poll();
    return recorder_->states().back() == "stopped";
  }));
  EXPECT_EQ(concurrency::testing::runToEnd(logTurns, store->storedBytes()), 300005);

  // A process the child left behind holds the pipes open: the runner goes on after the drain span, what
  // that process writes later is still logged, and the ended child is let go once the pipes end.
  recorder_->seen.clear();
  const auto go = std::filesystem::temp_directory_path() / ("qv-runner-go-" + qv::Uuid::random().text());
  const auto descriptors = openDescriptors();
  auto leaving = runner("sh", {"-c", R"((while [ ! -e "$1" ]; do sleep 0.01; done; echo later) & echo started)", "sh",
                               go.string()},
                        domain::RestartPolicyCase::never{}, false,
                        [](ManagedProcessRunner::Settings& settings) { settings.outputDrain = 50ms; });
  ASSERT_TRUE(run(leaving->start()));
  EXPECT_TRUE(until("stopped"));
  std::ofstream(go).close();
  auto output = run(leaving->logs()->subscribe(std::nullopt));
  std::string logged;
  while (logged.size() < std::string_view("started\nlater\n").size()) {
    auto chunk = concurrency::testing::start(context_, output.next());
    ASSERT_TRUE(runUntil([&] { return chunk->done(); })) << "logged: " << logged;
    auto taken = chunk->take();
    ASSERT_TRUE(taken && *taken);
    logged += (*taken)->bytes.asText();
  }
  EXPECT_EQ(logged, "started\nlater\n");
  EXPECT_TRUE(runUntil([&] { return openDescriptors() == descriptors; }))
      << "the ended child's pipes and pidfd are closed";
  std::filesystem::remove(go);
}

TEST_F(ManagedProcessRunnerTest, AStartWhileAnEndedChildsOutputIsStillReadIsNotUndoneByThatEnd) {
  // Each run leaves a process behind that holds the pipes until the file shows up.
  const auto go = std::filesystem::temp_directory_path() / ("qv-runner-go-" + qv::Uuid::random().text());
  // The context opens descriptors of its own on first use, before they are counted.
  asio::steady_timer first(context_);
  const auto descriptors = openDescriptors();
  auto twice = runner("sh", {"-c", R"((while [ ! -e "$1" ]; do sleep 0.01; done) & exit 0)", "sh", go.string()},
                      domain::RestartPolicyCase::never{}, false,
                      [](ManagedProcessRunner::Settings& settings) { settings.outputDrain = 1h; });
  ASSERT_TRUE(run(twice->start()));
  ASSERT_TRUE(untilEnded(*twice));
  ASSERT_TRUE(run(twice->start()));
  std::ofstream(go).close();
  EXPECT_TRUE(runUntil([&] { return openDescriptors() == descriptors; })) << "both children are let go";
  std::filesystem::remove(go);
  EXPECT_EQ(recorder_->states(), (Words{"starting", "running", "starting", "running", "stopped"}));
}

TEST_F(ManagedProcessRunnerTest, AnAdoptedProcessIsWatchedAndStoppedThroughItsGroup) {
  auto orphan = [] {
    pid_t child = ::fork();
    if (child == 0) {
      ::setpgid(0, 0);
      ::execlp("sleep", "sleep", "30", nullptr);
      ::_exit(127);
    }
    ::setpgid(child, child);
    return child;
  };
  const auto since = qv::timestampFromMicroseconds(1'600'000'000'000'000);

  // It ends on its own: the runner notices and settles in stopped.
  auto first = orphan();
  auto watcher = runner("sleep", {"30"});
  run(watcher->adopt(domain::ProcessID(first), since));
  EXPECT_EQ(run(watcher->state()),
            domain::ManagedProcessState(State::running{domain::ProcessID(first), since}));
  run(watcher->adopt(domain::ProcessID(4242), since));
  EXPECT_EQ(recorder_->seen.size(), 1u) << "adopting while running changes nothing";
  ::kill(first, SIGKILL);
  ::waitpid(first, nullptr, 0);
  EXPECT_TRUE(until("stopped"));

  // Stopped by the device: SIGTERM to its group.
  auto second = orphan();
  auto stopper = runner("sleep", {"30"});
  run(stopper->adopt(domain::ProcessID(second), since));
  EXPECT_TRUE(run(stopper->stop()));
  int status = 0;
  ASSERT_EQ(::waitpid(second, &status, 0), second);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(run(stopper->snapshot()).lastExit->signal, SIGTERM);
}

}  // namespace
}  // namespace qv::processes
