// Short tools run to their end: merged output cut at its limit, exit statuses, the time limit that kills
// the whole group, launch failures and cancellation.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ChildProcess/ToolRunner.h"
#include "ChildTesting.h"

namespace qv::childprocess {
namespace {

using namespace std::chrono_literals;

class ToolRunnerTest : public ::testing::Test {
 protected:
  ToolOutcome run(const std::string& script, std::chrono::milliseconds timeout = 5s) {
    return concurrency::testing::runToEnd(context, runner->run("/bin/sh", {"-c", script}, timeout));
  }

  asio::io_context context;
  std::shared_ptr<ToolRunner> runner = ToolRunner::make(context.get_executor());
};

TEST_F(ToolRunnerTest, OutcomesOfARun) {
  struct Case {
    std::string script;
    std::optional<std::int32_t> status;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"printf out; printf err >&2", 0, "outerr"},
      {"read line; echo \"[$line]\"; exit 3", 3, "[]\n"},  // standard input is empty
      {"printf 'bad \\377 byte'", 0, "bad \xEF\xBF\xBD byte"},
      {"kill -TERM $$", std::nullopt, "timed out"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.script);
    EXPECT_EQ(run(row.script), (ToolOutcome{row.status, row.output}));
  }
}

TEST_F(ToolRunnerTest, OutputIsCutAtItsLimitWhileTheToolRunsToItsEnd) {
  auto outcome = run("head -c 200000 /dev/zero | tr '\\0' x; echo done >&2; exit 0");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.output.size(), ToolRunner::outputLimit);
}

TEST_F(ToolRunnerTest, TheLimitKillsTheWholeGroup) {
  const auto pidFile = std::filesystem::temp_directory_path() / ("tool-runner-" + std::to_string(::getpid()));
  auto outcome = run("sleep 30 & echo $! > '" + pidFile.string() + "'; exec sleep 31", 300ms);
  EXPECT_EQ(outcome, (ToolOutcome{std::nullopt, "timed out"}));
  std::ifstream in(pidFile);
  pid_t background = 0;
  in >> background;
  std::filesystem::remove(pidFile);
  ASSERT_GT(background, 0);
  // Killed with the group; once its shell is gone whoever adopts it may leave it a zombie for a while.
  const auto ended = [&] {
    std::ifstream stat("/proc/" + std::to_string(background) + "/stat");
    std::string pid, name, state;
    if (!(stat >> pid >> name >> state)) return true;
    return state == "Z" || state == "X";
  };
  bool gone = false;
  for (int tries = 0; tries < 100 && !gone; ++tries) {
    gone = ended();
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
  // A child that closed its output keeps no run waiting either.
  auto detached = run("sleep 30 >/dev/null 2>&1 & exec >&- 2>&-; sleep 32", 300ms);
  EXPECT_EQ(detached.output, "timed out");
}

TEST_F(ToolRunnerTest, ALaunchFailureSaysWhy) {
  auto outcome = concurrency::testing::runToEnd(context, runner->run("/nonexistent/tool", {}, 1s));
  EXPECT_FALSE(outcome.status);
  EXPECT_FALSE(outcome.output.empty());
  EXPECT_NE(outcome.output, "timed out");
}

}  // namespace
}  // namespace qv::childprocess
