// A snapshot of the process table with 2,000 extra `sleep` processes, taken by the process sampler (a new
// sampler each time, so every command line is read, as ps reads them), against
// `ps -eo pid,comm,args,rss,%cpu` in the same run: both times and their ratio (goal: at most 1.5x ps).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "Concurrency/BlockingIOExecutor.h"
#include "core/Time.h"
#include "platform/processes/ProcessEnumerator.h"
#include "processes/ProcessSampler.h"

extern char** environ;

namespace qv::processes {
namespace {

// `count` sleeping children, ended and reaped together.
class Sleepers {
 public:
  explicit Sleepers(int count) {
    char sleep[] = "sleep";
    char span[] = "600";
    char* argv[] = {sleep, span, nullptr};
    for (int index = 0; index < count; ++index) {
      pid_t child = 0;
      if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv, environ) == 0) children_.push_back(child);
    }
  }
  ~Sleepers() {
    for (const pid_t child : children_) ::kill(child, SIGKILL);
    for (const pid_t child : children_) ::waitpid(child, nullptr, 0);
  }
  std::size_t count() const { return children_.size(); }

 private:
  std::vector<pid_t> children_;
};

// Seconds ps takes to list every process with its output thrown away.
double psSeconds() {
  char ps[] = "ps";
  char options[] = "-eo";
  char columns[] = "pid,comm,args,rss,%cpu";
  char* argv[] = {ps, options, columns, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto started = std::chrono::steady_clock::now();
  pid_t child = 0;
  const bool spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (spawned) ::waitpid(child, nullptr, 0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// Seconds one snapshot of everyone's processes takes through a new sampler; its row count in `rows`.
double samplerSeconds(std::size_t& rows) {
  asio::io_context context;
  auto blocking = concurrency::BlockingIOExecutor::make(context.get_executor(), "quorvantel.bench", 2);
  auto sampler = ProcessSampler::make(context.get_executor(), std::make_shared<const platform::ProcfsProcessEnumerator>(),
                                      blocking, [] { return SystemClock::shared().now(); });
  double seconds = 0;
  auto take = [&]() -> concurrency::Async<void> {
    const auto started = std::chrono::steady_clock::now();
    auto snapshot = co_await sampler->snapshot(true);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    rows = snapshot ? snapshot->size() : 0;
  };
  asio::co_spawn(context, take(), [](std::exception_ptr failure) {
    if (failure) std::rethrow_exception(failure);
  });
  context.run();
  return seconds;
}

void ProcessSnapshotAgainstPs(benchmark::State& state) {
  Sleepers sleepers(2000);
  if (sleepers.count() < 2000) {
    state.SkipWithError("could not start 2,000 sleep processes");
    return;
  }
  constexpr int rounds = 10;
  for (auto _ : state) {
    // The median of several rounds of each, taken in turns, so a busy moment falls on both alike.
    std::vector<double> ours;
    std::vector<double> theirs;
    std::size_t rows = 0;
    for (int round = 0; round < rounds; ++round) {
      ours.push_back(samplerSeconds(rows));
      theirs.push_back(psSeconds());
    }
    std::ranges::sort(ours);
    std::ranges::sort(theirs);
    const double sampler = ours[rounds / 2];
    const double ps = theirs[rounds / 2];
    state.SetIterationTime(sampler);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["sampler_ms"] = sampler * 1000;
    state.counters["ps_ms"] = ps * 1000;
    state.counters["sampler_over_ps"] = sampler / ps;
    std::printf("snapshot of %zu processes: sampler %.1f ms, ps %.1f ms: %.2fx ps (goal at most 1.5x)\n", rows,
                sampler * 1000, ps * 1000, sampler / ps);
  }
}
BENCHMARK(ProcessSnapshotAgainstPs)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qv::processes
