// Process snapshots and their orders, process failures, managed processes and restart delays.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "core/Coder.h"
#include "domain/ManagedProcess.h"
#include "domain/ProcessSnapshot.h"

namespace qv::domain {
namespace {

using namespace std::chrono_literals;

const auto now = qv::timestampFromMicroseconds(1'700'000'000'000'000);

ProcessSnapshot snapshot(std::int32_t pid, std::string name, std::optional<double> cpu = std::nullopt,
                         std::optional<std::int64_t> memory = std::nullopt) {
  return ProcessSnapshot{ProcessID{pid}, std::move(name), "", cpu, memory, now, true};
}

TEST(ProcessSortOrder, ComparisonsAndTies) {
  struct Case {
    const char* label;
    ProcessSortOrder order;
    ProcessSnapshot a;
    ProcessSnapshot b;
    bool expected;
  };
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"same name, lower pid first", ProcessSortOrder::name, snapshot(1, "safari"), snapshot(2, "Safari"), true},
      {"same name, higher pid after", ProcessSortOrder::name, snapshot(2, "Safari"), snapshot(1, "safari"), false},
      {"alphabetical", ProcessSortOrder::name, snapshot(9, "bash"), snapshot(1, "zsh"), true},
      {"zero before none", ProcessSortOrder::cpu, snapshot(9, "a", 0.0), snapshot(1, "b"), true},
      {"none after value", ProcessSortOrder::cpu, snapshot(1, "a"), snapshot(9, "b", 0.0), false},
      {"neither, by pid", ProcessSortOrder::cpu, snapshot(1, "a"), snapshot(2, "b"), true},
      {"busier first", ProcessSortOrder::cpu, snapshot(9, "a", 12.5), snapshot(1, "b", 3.0), true},
      {"equal cpu by pid", ProcessSortOrder::cpu, snapshot(2, "a", 1.0), snapshot(1, "b", 1.0), false},
      {"NaN never before", ProcessSortOrder::cpu, snapshot(1, "a", nan), snapshot(2, "b", 1.0), false},
      {"never before NaN", ProcessSortOrder::cpu, snapshot(1, "a", 1.0), snapshot(2, "b", nan), false},
      {"larger memory first", ProcessSortOrder::memory, snapshot(9, "a", {}, 2147483648), snapshot(1, "b", {}, 1024), true},
      {"equal memory by pid", ProcessSortOrder::memory, snapshot(1, "a", {}, 5), snapshot(2, "b", {}, 5), true},
      {"no memory goes last", ProcessSortOrder::memory, snapshot(1, "a"), snapshot(2, "b", {}, 0), false},
      {"negative pids compare signed", ProcessSortOrder::memory, snapshot(-5, "a"), snapshot(3, "b"), true},
  };
  for (const auto& testCase : cases)
    EXPECT_EQ(areInIncreasingOrder(testCase.order, testCase.a, testCase.b), testCase.expected) << testCase.label;
}

TEST(ProcessVocabulary, RawValuesAndJson) {
  EXPECT_EQ(qv::fromRaw<ProcessSortOrder>("CPU"), std::nullopt);
  EXPECT_EQ(qv::fromRaw<ProcessSortOrder>("memory"), ProcessSortOrder::memory);
  EXPECT_EQ(qv::encodeText(ProcessSignal::kill).value(), R"("kill")");
  EXPECT_FALSE(qv::decodeText<ProcessSignal>(R"("term")"));
  EXPECT_EQ(qv::fromRaw<ManagedProcessAction>("restart"), ManagedProcessAction::restart);
  EXPECT_EQ(qv::fromRaw<ManagedProcessAction>("Restart"), std::nullopt);
  EXPECT_EQ(qv::encodeText(LogStream::error).value(), R"("error")");
}

TEST(ProcessSnapshot, UptimeIsNeverNegative) {
  auto started = snapshot(1, "a");
  started.startedAt = now - 90500ms;
  EXPECT_EQ(started.uptime(now), 90500ms);
  started.startedAt = now + 1s;
  EXPECT_EQ(started.uptime(now), qv::Duration::zero());
  started.startedAt = qv::Timestamp::min();
  EXPECT_EQ(started.uptime(qv::Timestamp::max()), qv::Duration::max());
  EXPECT_EQ(started.uptime(now), qv::Duration::max());
  started.startedAt = qv::Timestamp::max();
  EXPECT_EQ(started.uptime(qv::Timestamp::min()), qv::Duration::zero());
}

TEST(ProcessError, ComparesCaseAndPayload) {
  using namespace ProcessErrorCase;
  EXPECT_EQ(ProcessError{processNotFound{ProcessID{7}}}, ProcessError{processNotFound{ProcessID{7}}});
  EXPECT_NE(ProcessError{processNotFound{ProcessID{7}}}, ProcessError{notOwnedByUser{ProcessID{7}}});
  EXPECT_NE(ProcessError{launchFailed{LaunchFailureReasonCase::systemError{5}}},
            ProcessError{launchFailed{LaunchFailureReasonCase::systemError{6}}});
}

TEST(ExitInfo, FailureAndJson) {
  struct Case {
    std::optional<std::int32_t> code;
    std::optional<std::int32_t> signal;
    bool failure;
  };
  const Case cases[] = {{0, {}, false}, {1, {}, true}, {{}, 9, true}, {0, 15, true}, {{}, {}, false}};
  for (const auto& testCase : cases)
    EXPECT_EQ((ExitInfo{testCase.code, testCase.signal, now}.isFailure()), testCase.failure);

  EXPECT_EQ(qv::encodeText(ExitInfo{0, std::nullopt, qv::timestampFromMicroseconds(1'500'000)}).value(),
            R"({"code":0,"at":1500})");
  const auto read = qv::decodeText<ExitInfo>(R"({"at":1500,"signal":null})");
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->code || read->signal);
  EXPECT_FALSE(qv::decodeText<ExitInfo>(R"({"code":1})"));
  EXPECT_FALSE(qv::decodeText<ExitInfo>(R"({"code":2147483648,"at":0})"));
}

TEST(ManagedProcessState, ActivityAndPid) {
  using namespace ManagedProcessStateCase;
  EXPECT_FALSE(isActive(crashed{ExitInfo{1, {}, now}}));
  EXPECT_FALSE(isActive(stopped{}));
  EXPECT_TRUE(isActive(restarting{1}));
  EXPECT_TRUE(isActive(stopping{}));
  EXPECT_EQ(pid(restarting{1}), std::nullopt);
  EXPECT_EQ(pid(running{ProcessID{100}, now}), ProcessID{100});
  const ManagedProcessState runningNow = running{ProcessID{100}, now};
  EXPECT_EQ(runningNow, (ManagedProcessState{running{ProcessID{100}, now}}));
  EXPECT_NE(runningNow, (ManagedProcessState{running{ProcessID{100}, now + 1s}}));
}

TEST(RestartPolicy, DelaysDoubleAndStopAtAMinute) {
  using RestartPolicyCase::onFailure;
  const auto years = std::chrono::duration_cast<qv::Duration>(std::chrono::years(200));
  struct Case {
    RestartPolicy policy;
    std::int64_t attempt;
    std::optional<qv::Duration> expected;
  };
  const Case cases[] = {
      {RestartPolicyCase::never{}, 1, std::nullopt},
      {onFailure{3, 500ms}, 1, 500ms},
      {onFailure{3, 500ms}, 2, 1s},
      {onFailure{3, 500ms}, 3, 2s},
      {onFailure{3, 500ms}, 0, std::nullopt},
      {onFailure{3, 500ms}, -1, std::nullopt},
      {onFailure{3, 500ms}, 4, std::nullopt},
      {onFailure{100, 10ms}, 7, 640ms},
      {onFailure{100, 10ms}, 13, 40960ms},
      {onFailure{100, 10ms}, 14, 60s},
      {onFailure{100, 10ms}, 17, 60s},
      {onFailure{100, 10ms}, 40, 60s},
      {onFailure{100, 1ms}, 16, 32768ms},
      {onFailure{100, 1ms}, 17, 60s},
      {onFailure{100, 1ms}, 30, 60s},
      {onFailure{100, years}, 20, 60s},
      {onFailure{100, -years}, 20, qv::Duration::min()},
      {onFailure{std::numeric_limits<std::int64_t>::max(), 0ms}, std::numeric_limits<std::int64_t>::max(), 0ms},
      {onFailure{0, 1s}, 1, std::nullopt},
      {RestartPolicies::standard, 5, 16s},
      {RestartPolicies::standard, 6, std::nullopt},
  };
  for (const auto& testCase : cases)
    EXPECT_EQ(restartDelay(testCase.policy, testCase.attempt), testCase.expected) << "attempt " << testCase.attempt;
}

TEST(ManagedProcess, UpdatingKeepsTheLastExitUnlessGiven) {
  const WorkspaceID workspace{qv::Uuid::random()};
  const ManagedProcess process{ManagedProcessID{qv::Uuid::random()},
                               "web",
                               {"npm", {"run", "dev"}, WorkspacePath::root(workspace), {{"PORT", "3000"}}},
                               ManagedProcessStateCase::stopped{},
                               RestartPolicies::standard,
                               ExitInfo{1, {}, now}};
  const auto kept = process.updating(ManagedProcessStateCase::starting{}, std::nullopt);
  EXPECT_EQ(kept.lastExit, process.lastExit);
  EXPECT_EQ(kept.state, ManagedProcessState{ManagedProcessStateCase::starting{}});
  const auto replaced = process.updating(ManagedProcessStateCase::crashed{ExitInfo{{}, 9, now}}, ExitInfo{{}, 9, now});
  EXPECT_EQ(replaced.lastExit, (ExitInfo{{}, 9, now}));
  EXPECT_EQ(replaced.definition, process.definition);
}

TEST(LogCursor, OrderAndFullRangeJson) {
  EXPECT_LT(LogCursor::start, LogCursor{1});
  const LogCursor last{std::numeric_limits<std::uint64_t>::max()};
  EXPECT_GT(last, LogCursor{std::numeric_limits<std::uint64_t>::max() - 1});
  EXPECT_EQ(qv::encodeText(last).value(), R"({"sequence":18446744073709551615})");
  EXPECT_EQ(qv::decodeText<LogCursor>(R"({"sequence":18446744073709551615})").value(), last);
  EXPECT_FALSE(qv::decodeText<LogCursor>(R"({"sequence":-1})"));
  EXPECT_FALSE(qv::decodeText<LogCursor>(R"({})"));
}

}  // namespace
}  // namespace qv::domain
