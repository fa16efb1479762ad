// Processes and managed processes as a simulated device reaches them over loopback QUIC through the real
// agent: snapshots and watches, signals once per token, another user's process, definitions with and
// without the owner, start, crash and back-off, a stop that has to kill, updates, logs, changes, removal.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "AgentCore/processes/ProcessServicesUnderTest.h"
#include "contracts/ProcessContracts.h"
#include "contracts/ProcessServicePort.h"

extern char** environ;

namespace qv::agent {
namespace {

using namespace std::chrono_literals;
using wire::MessageType;
using Kind = contracts::ManagedProcessStateDTO::Kind;

class ProcessEndToEnd : public testing::ProcessServicesUnderTest {
 protected:
  // The snapshot's row of `pid` once that process has become `sleep`; none when the snapshot lacks it.
  std::optional<contracts::ProcessSnapshotDTO> sleepingRow(pid_t pid, bool includeForeign);
};

// A child of the test, killed and reaped at the latest when it goes.
class Child {
 public:
  explicit Child(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ <= 0 || reaped_) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }
  // The wait status once it ended.
  int reap() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

std::string procText(pid_t pid, const std::string& entry) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/" + entry);
  return std::string((std::istreambuf_iterator<char>(file)), {});
}

bool alive(std::int32_t pid) {
  const auto stat = procText(pid, "stat");
  const auto end = stat.rfind(") ");
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string signalText(std::int64_t pid, const std::string& kind, const std::string& key) {
  return R"({"pid":)" + std::to_string(pid) + R"(,"signal":")" + kind + R"(","token":")" + key + R"("})";
}

std::optional<contracts::ProcessSnapshotDTO> ProcessEndToEnd::sleepingRow(pid_t pid, bool includeForeign) {
  if (pid <= 0 || !eventually([&] { return procText(pid, "comm") == "sleep\n"; })) return std::nullopt;
  const auto snapshot = decoded<contracts::ProcessSnapshotListDTO>(
      ask(MessageType::processSnapshot, std::string(R"({"includeForeign":)") + (includeForeign ? "true" : "false") + "}"));
  auto row = std::ranges::find(snapshot.processes, pid, &contracts::ProcessSnapshotDTO::pid);
  if (row == snapshot.processes.end()) return std::nullopt;
  return *row;
}

TEST_F(ProcessEndToEnd, SnapshotsListTheUsersProcessesAndWatchesKeepTheirIntervalWithinBounds) {
  Child child({"sleep", "30"});
  const auto row = sleepingRow(child.pid(), false);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->name, "sleep");
  EXPECT_EQ(row->command, "sleep 30");
  EXPECT_TRUE(row->isOwnedByUser);

  struct Case {
    std::int64_t asked;
    std::chrono::milliseconds interval;
  };
  for (const auto& testCase : {Case{0, 1000ms}, Case{999, 1000ms}, Case{1001, 1001ms}, Case{60001, 60000ms}}) {
    auto watch = devices.await(device->stream(
        MessageType::watchProcesses,
        qv::Bytes::fromText(R"({"intervalMilliseconds":)" + std::to_string(testCase.asked) + R"(,"includeForeign":false})")));
    ASSERT_TRUE(watch) << watch.error().text();
    for (int lists = 0; lists < 2; ++lists) {
      auto item = devices.await((*watch)->nextItem<contracts::ProcessSnapshotListDTO>());
      ASSERT_TRUE(item && *item) << testCase.asked;
      EXPECT_TRUE(std::ranges::any_of((*item)->processes, [&](const auto& each) { return each.pid == child.pid(); }));
    }
    EXPECT_EQ(watchClock.lastWait(), testCase.interval) << testCase.asked;
    devices.await((*watch)->cancel());
    watch->reset();
    // The next watch starts from a stopped loop, so the only wait is its own.
    ASSERT_TRUE(eventually([&] { return onAgent(observer->subscriberCount()) == 0 && !onAgent(observer->isPumping()); }));
  }
}

TEST_F(ProcessEndToEnd, SignalsActOncePerTokenAndTarget) {
  Child first({"sleep", "30"});
  Child second({"sleep", "30"});
  const auto reused = token();
  struct Step {
    pid_t pid;
    std::string kind;
    std::string key;
    std::string code;  // empty: acknowledged
  };
  const Step steps[] = {
      {first.pid(), "terminate", reused, ""},
      // The same request again is answered as done, though the process is gone by now.
      {first.pid(), "terminate", reused, ""},
      {first.pid(), "terminate", token(), "PROCESS_NOT_FOUND"},
      // The token names another operation once its target differs: the second process is killed.
      {second.pid(), "kill", reused, ""},
  };
  for (const auto& step : steps) {
    auto answer = attempt(MessageType::signalProcess, signalText(step.pid, step.kind, step.key));
    if (step.code.empty()) {
      ASSERT_TRUE(answer) << answer.error().text();
      EXPECT_EQ(*answer, "{}");
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().code(), step.code);
    }
    if (&step == &steps[0]) {
      const auto status = first.reap();
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    }
  }
  const auto status = second.reap();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  auto beyond = attempt(MessageType::signalProcess, signalText(4294967396, "kill", token()));
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().code(), "MALFORMED_MESSAGE");
}

TEST_F(ProcessEndToEnd, AnotherUsersProcessShowsNoCommandLineAndIsNeverSignalled) {
  if (::geteuid() != 0) GTEST_SKIP() << "running a process as nobody needs root";
  Child foreign({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sleep", "30"});
  const auto row = sleepingRow(foreign.pid(), true);
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->isOwnedByUser);
  EXPECT_EQ(row->command, "sleep") << "only the short name, never the arguments";
  EXPECT_FALSE(sleepingRow(foreign.pid(), false)) << "another user's process among the user's own";

  for (const auto* kind : {"terminate", "kill"}) {
    auto refused = attempt(MessageType::signalProcess, signalText(foreign.pid(), kind, token()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "NOT_OWNED_BY_USER");
  }
  EXPECT_TRUE(alive(foreign.pid()));
}

TEST_F(ProcessEndToEnd, DefinitionsNeedTheOwnerAndAWritableFolderOfARegisteredWorkspace) {
  using security::SecurityEvent;
  struct Case {
    std::string name;
    std::string request;
    bool allows;
    std::string code;  // empty: defined
    int asked;
    std::optional<SecurityEvent::Outcome> audit;
  };
  const auto unregistered = [&] {
    auto text = definition("elsewhere", "sleep", R"(["30"])");
    return text.replace(text.find(project.rawValue.text()), 36, qv::Uuid::random().text());
  }();
  const Case cases[] = {
      {"allowed", definition("allowed", "sleep", R"(["30"])"), true, "", 1, SecurityEvent::Outcome::succeeded},
      {"refused", definition("refused", "sleep", R"(["30"])"), false, "DEFINITION_NOT_CONFIRMED", 1,
       SecurityEvent::Outcome::denied},
      {"read-only folder", definition("docs", "sleep", R"(["30"])", "docs"), true, "INVALID_WORKING_DIRECTORY", 0,
       std::nullopt},
      {"climbing out", definition("up", "sleep", R"(["30"])", ".."), true, "INVALID_WORKING_DIRECTORY", 0, std::nullopt},
      {"unregistered workspace", unregistered, true, "INVALID_WORKING_DIRECTORY", 0, std::nullopt},
  };
  for (const auto& testCase : cases) {
    owner->allows = testCase.allows;
    const auto askedBefore = owner->asked.load();
    const auto auditsBefore = audits->all().size();
    auto answer = attempt(MessageType::defineManagedProcess, testCase.request);
    if (testCase.code.empty()) {
      ASSERT_TRUE(answer) << testCase.name << ": " << answer.error().text();
      EXPECT_EQ(decoded<contracts::ManagedProcessDTO>(*answer).name, testCase.name);
    } else {
      ASSERT_FALSE(answer) << testCase.name;
      EXPECT_EQ(answer.error().code(), testCase.code) << testCase.name;
    }
    EXPECT_EQ(owner->asked - askedBefore, testCase.asked) << testCase.name;
    const auto written = audits->all();
    ASSERT_EQ(written.size() - auditsBefore, testCase.audit ? 1u : 0u) << testCase.name;
    if (testCase.audit) {
      EXPECT_EQ(written.back().kind, SecurityEvent::Kind::managedProcessDefined);
      EXPECT_EQ(written.back().outcome, *testCase.audit) << testCase.name;
    }
  }
  const auto processes = listed();
  ASSERT_EQ(processes.size(), 1u);
  EXPECT_EQ(processes[0].name, "allowed");
  EXPECT_TRUE(isState(processes[0], Kind::stopped)) << "a definition does not start anything";
}

TEST_F(ProcessEndToEnd, ADefinitionRepeatedWhileTheOwnerIsAskedAsksOnce) {
  owner->holding = true;
  const auto request = definition("web", "sleep", R"(["30"])");
  auto first = std::async(std::launch::async, [&] { return attempt(MessageType::defineManagedProcess, request); });
  ASSERT_TRUE(eventually([&] { return owner->asked == 1; }));
  auto repeat = std::async(std::launch::async, [&] { return attempt(MessageType::defineManagedProcess, request); });
  // The repeat is on its way while the owner still decides.
  std::this_thread::sleep_for(300ms);
  owner->holding = false;
  auto one = first.get();
  auto two = repeat.get();
  ASSERT_TRUE(one) << one.error().text();
  ASSERT_TRUE(two) << two.error().text();
  EXPECT_EQ(decoded<contracts::ManagedProcessDTO>(*one).id, decoded<contracts::ManagedProcessDTO>(*two).id);
  EXPECT_EQ(owner->asked, 1);
  EXPECT_EQ(listed().size(), 1u);
}

TEST_F(ProcessEndToEnd, ACrashingProcessIsRestartedWithDoublingBackoffUntilItsAttemptsAreSpent) {
  const auto crashing = define(definition("crashing", "sh", R"(["-c","echo run; exit 3"])", "site", "{}",
                                          R"({"kind":"onFailure","maxAttempts":2,"backoffMilliseconds":1000})"));
  control(crashing.id, "start");
  for (std::int64_t attempt = 1; attempt <= 2; ++attempt) {
    const auto waiting = listedOnce(crashing.id, [&](const auto& process) {
      return isState(process, Kind::restarting) && process.state.attempt == attempt;
    });
    ASSERT_TRUE(isState(waiting, Kind::restarting)) << "attempt " << attempt;
    ASSERT_TRUE(waiting.lastExit);
    EXPECT_EQ(waiting.lastExit->code, 3);
    EXPECT_EQ(backoff.spans().size(), static_cast<std::size_t>(attempt));
    backoff.releaseOne();
  }
  const auto spent = listedOnce(crashing.id, [&](const auto& process) { return isState(process, Kind::stopped); });
  EXPECT_TRUE(isState(spent, Kind::stopped));
  ASSERT_TRUE(spent.lastExit);
  EXPECT_EQ(spent.lastExit->code, 3);
  EXPECT_EQ(backoff.spans(), (std::vector<qv::Duration>{1000ms, 2000ms}));
}

TEST_F(ProcessEndToEnd, AStopKillsAChildThatIgnoresTerminationAfterItsGrace) {
  const auto stubborn = define(definition("stubborn", "sh", R"(["-c","trap '' TERM; echo ready; sleep 30 & wait"])"));
  control(stubborn.id, "start");
  auto logs = devices.await(device->stream(MessageType::readProcessLogs,
                                           qv::Bytes::fromText(R"({"process":")" + stubborn.id.text() + R"("})")));
  ASSERT_TRUE(logs) << logs.error().text();
  auto ready = devices.await((*logs)->next());
  ASSERT_TRUE(ready && *ready);
  EXPECT_EQ(contracts::ManagedLogFraming::decode((*ready)->payload.span())->bytes.asText(), "ready\n");
  const auto pid = listedOnce(stubborn.id, [](const auto& process) { return process.state.pid.has_value(); }).state.pid;
  ASSERT_TRUE(pid);

  const auto stopped = control(stubborn.id, "stop");
  EXPECT_TRUE(isState(stopped, Kind::stopped));
  ASSERT_TRUE(stopped.lastExit);
  EXPECT_EQ(stopped.lastExit->signal, SIGKILL);
  EXPECT_FALSE(alive(*pid));
}

TEST_F(ProcessEndToEnd, AnUpdateAsksOnlyWhenWhatRunsChangesAndRestartsWhatRan) {
  const auto web = define(definition("web", "sleep", R"(["30"])"));
  control(web.id, "start");
  const auto before = listedOnce(web.id, [](const auto& process) { return isState(process, Kind::running); });
  ASSERT_TRUE(before.state.pid);
  const auto update = [&](const std::string& name, const std::string& arguments) {
    auto text = definition(name, "sleep", arguments);
    return attempt(MessageType::managedProcessChanged,
                   R"({"process":")" + web.id.text() + "\"," + text.substr(1));
  };

  auto renamed = update("site", R"(["30"])");
  ASSERT_TRUE(renamed) << renamed.error().text();
  EXPECT_EQ(decoded<contracts::ManagedProcessDTO>(*renamed).name, "site");
  EXPECT_EQ(owner->asked, 1) << "a new name alone needs no consent";
  EXPECT_EQ(listedOnce(web.id, [](const auto&) { return true; }).state.pid, before.state.pid);

  owner->allows = false;
  auto refused = update("site", R"(["31"])");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "DEFINITION_NOT_CONFIRMED");
  EXPECT_EQ(owner->asked, 2);
  EXPECT_EQ(listedOnce(web.id, [](const auto&) { return true; }).definition.arguments, std::vector<std::string>{"30"});
  EXPECT_TRUE(alive(*before.state.pid));

  owner->allows = true;
  auto changed = update("site", R"(["32"])");
  ASSERT_TRUE(changed) << changed.error().text();
  EXPECT_EQ(owner->asked, 3);
  const auto after = listedOnce(web.id, [&](const auto& process) {
    return isState(process, Kind::running) && process.state.pid != before.state.pid;
  });
  EXPECT_TRUE(isState(after, Kind::running)) << "what ran is started again with the new arguments";
  EXPECT_EQ(after.definition.arguments, std::vector<std::string>{"32"});
  EXPECT_TRUE(eventually([&] { return !alive(*before.state.pid); }));
}

TEST_F(ProcessEndToEnd, LogsReplayFromASequenceAndSayWhatWasDropped) {
  auto changes = devices.await(device->stream(MessageType::subscribeProcessState, qv::Bytes()));
  ASSERT_TRUE(changes) << changes.error().text();
  // About 6 MB of output, more than the 4 MiB a log keeps.
  const auto chatty = define(definition(
      "chatty", "sh", R"(["-c","head -c 6000000 /dev/zero | tr '\\000' x; echo; echo end"])"));
  control(chatty.id, "start");
  // Its end is told once the last of its output is in the log.
  for (bool ended = false; !ended;) {
    auto change = devices.await((*changes)->nextItem<contracts::ManagedProcessStateEvent>(30s));
    ASSERT_TRUE(change && *change);
    ended = (*change)->process.id == chatty.id && (*change)->process.state.kind == Kind::stopped &&
            (*change)->process.lastExit;
  }
  // How many chunks the log holds depends on how the output was read: a replay gives at most the newest
  // that fit in a reader's buffer, and the first it gives says when anything before it is missing.
  auto store = onAgent(registry->logs(domain::ManagedProcessID{chatty.id}));
  ASSERT_TRUE(store);
  const auto firstKept = onAgent((*store)->firstStoredSequence());
  const auto next = onAgent((*store)->nextSequence());
  ASSERT_GT(firstKept, 0u) << "more was written than a log keeps";
  const auto fit = static_cast<std::uint64_t>(processes::LogStore::readerBufferChunks);
  const auto firstReplayed = next - firstKept > fit ? next - fit : firstKept;

  struct Case {
    std::string from;
    bool droppedBefore;
  };
  for (const auto& testCase : {Case{R"(,"fromSequence":0)", true}, Case{"", firstReplayed > firstKept}}) {
    auto logs = devices.await(device->stream(
        MessageType::readProcessLogs, qv::Bytes::fromText(R"({"process":")" + chatty.id.text() + "\"" + testCase.from + "}")));
    ASSERT_TRUE(logs) << logs.error().text();
    std::string text;
    for (auto sequence = firstReplayed; sequence < next; ++sequence) {
      auto frame = devices.await((*logs)->next());
      ASSERT_TRUE(frame && *frame) << text.size();
      EXPECT_TRUE((*frame)->header.flags.contains(wire::FrameFlags::binary));
      auto chunk = contracts::ManagedLogFraming::decode((*frame)->payload.span());
      ASSERT_TRUE(chunk);
      ASSERT_EQ(chunk->sequence, sequence) << testCase.from;
      EXPECT_EQ(chunk->droppedBefore, sequence == firstReplayed && testCase.droppedBefore) << testCase.from;
      text += chunk->bytes.asText();
    }
    EXPECT_TRUE(text.ends_with("x\nend\n"));
    EXPECT_LE(text.size(), 4u * 1024 * 1024 + 65536);
  }

  auto unknown = devices.await(device->stream(
      MessageType::readProcessLogs, qv::Bytes::fromText(R"({"process":")" + qv::Uuid::random().text() + R"("})")));
  ASSERT_TRUE(unknown);
  auto end = devices.await((*unknown)->next());
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().code(), "MANAGED_NOT_FOUND");
}

TEST_F(ProcessEndToEnd, ChangesAreToldTokensActOncePerTargetAndARemovalEndsTheProcess) {
  auto changes = devices.await(device->stream(MessageType::subscribeProcessState, qv::Bytes()));
  ASSERT_TRUE(changes) << changes.error().text();
  const auto next = [&]() {
    auto item = devices.await((*changes)->nextItem<contracts::ManagedProcessStateEvent>());
    if (!item || !*item) throw std::runtime_error("no change");
    return **item;
  };
  const auto first = define(definition("first", "sleep", R"(["30"])"));
  EXPECT_EQ(next().process.id, first.id);
  const auto second = define(definition("second", "sleep", R"(["30"])"));
  EXPECT_EQ(next().process.id, second.id);

  // One token for two processes starts both; a repeat for the first is answered without acting.
  const auto reused = token();
  struct Step {
    qv::Uuid process;
    std::string action;
    std::string code;
  };
  for (const auto& step : {Step{first.id, "start", ""}, Step{second.id, "start", ""}, Step{first.id, "start", ""},
                           Step{first.id, "stop", ""}}) {
    auto answer = attempt(MessageType::managedProcessCommand, command(step.process, step.action, reused));
    ASSERT_TRUE(answer) << step.action << ": " << answer.error().text();
  }
  auto again = attempt(MessageType::managedProcessCommand, command(second.id, "start"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code(), "ALREADY_RUNNING");
  const auto running = listedOnce(second.id, [](const auto& process) { return isState(process, Kind::running); });
  ASSERT_TRUE(running.state.pid);
  EXPECT_TRUE(isState(listedOnce(first.id, [](const auto&) { return true; }), Kind::stopped));

  // The changes the starts and the stop caused, up to the stop of the first.
  for (bool stopSeen = false; !stopSeen;) {
    const auto change = next();
    EXPECT_FALSE(change.removed);
    stopSeen = change.process.id == first.id && change.process.state.kind == Kind::stopped;
  }

  const auto removal = R"({"process":")" + second.id.text() + R"(","token":")" + token() + R"("})";
  for (int repeat = 0; repeat < 2; ++repeat) EXPECT_EQ(ask(MessageType::removeManagedProcess, removal), "{}");
  for (;;) {
    const auto change = next();
    if (!change.removed) continue;
    EXPECT_EQ(change.process.id, second.id);
    break;
  }
  EXPECT_FALSE(alive(*running.state.pid));
  const auto left = listed();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, first.id);
  auto gone = attempt(MessageType::managedProcessCommand, command(second.id, "start"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code(), "MANAGED_NOT_FOUND");
}

}  // namespace
}  // namespace qv::agent
