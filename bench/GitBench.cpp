// What the git runner costs over running git directly: a status read of a 100,000-file repository
// through StatusReader, and 1,000 runs of "rev-parse HEAD", each against posix_spawn and waitpid of
// the same command line. The "ratio" counter is runner time over direct time.
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Concurrency/BlockingIOExecutor.h"
#include "git/GitRepository.h"
#include "git/StatusReader.h"

namespace qv::git {
namespace {

using Clock = std::chrono::steady_clock;

// A private folder with its own git setup, removed at exit.
struct Workspace {
  std::filesystem::path root;
  Workspace() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-git-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_CONFIG_GLOBAL", (root / ".gitconfig").c_str(), 1);
    ::setenv("GIT_AUTHOR_NAME", "Bench", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "bench@example.org", 1);
    ::setenv("GIT_COMMITTER_NAME", "Bench", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "bench@example.org", 1);
  }
  ~Workspace() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  // A committed repository of `files` small files in folders of 1,000.
  std::filesystem::path repository(const std::string& name, int files) {
    const auto folder = root / name;
    std::filesystem::create_directories(folder);
    for (int index = 0; index < files; ++index) {
      const auto directory = folder / ("d" + std::to_string(index / 1000));
      if (index % 1000 == 0) std::filesystem::create_directories(directory);
      std::ofstream(directory / ("f" + std::to_string(index))) << index << '\n';
    }
    const std::string script = "cd '" + folder.string() + "' && git init -q && git add -A && git commit -qm all";
    if (std::system(script.c_str()) != 0) std::abort();
    return folder;
  }
};

Workspace& workspace() {
  static Workspace shared;
  return shared;
}

template <class T>
T runToEnd(asio::io_context& context, concurrency::Async<T> operation) {
  std::optional<T> result;
  asio::co_spawn(context, std::move(operation), [&](std::exception_ptr failure, T value) {
    if (failure) std::rethrow_exception(failure);
    result = std::move(value);
  });
  context.restart();
  context.run();
  return std::move(*result);
}

// posix_spawn of the same command line and environment, all output read, then waitpid.
void runDirectly(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> entries;
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  pid_t child = 0;
  if (::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  char buffer[65536];
  while (::read(ends[0], buffer, sizeof buffer) > 0) {
  }
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
}

struct Runner {
  asio::io_context context;
  std::shared_ptr<concurrency::BlockingIOExecutor> executor =
      concurrency::BlockingIOExecutor::make(context.get_executor(), "quorvantel.blocking-io", 4);
  std::shared_ptr<GitRunner> runner = GitRunner::make(executor);
  std::string path;
  Runner() { path = runToEnd(context, runner->resolve())->path; }
};

void BM_StatusOf100000FilesThroughReaderAgainstDirect(benchmark::State& state) {
  static const auto repository = workspace().repository("large", 100'000);
  Runner setup;
  const GitRepository handle{repository.string(), (repository / ".git").string()};
  const StatusReader reader(setup.runner);
  const GitCommand command = readingCommand(StatusReader::arguments(), repository.string(), standardOutputLimit,
                                            std::chrono::seconds(120));
  const auto arguments = GitRunner::argumentVector(setup.path, command);
  const auto environment = setup.runner->environment(&command);
  Clock::duration throughReader{};
  Clock::duration direct{};
  runDirectly(arguments, environment);  // warms the file-system caches for both
  bool readerFirst = true;
  for (auto _ : state) {
    // Alternating the order keeps whatever the first run leaves warm from favouring one side.
    for (int side = 0; side < 2; ++side) {
      const auto start = Clock::now();
      if ((side == 0) == readerFirst) {
        auto snapshot = runToEnd(setup.context, reader.read(handle));
        if (!snapshot) std::abort();
        throughReader += Clock::now() - start;
      } else {
        runDirectly(arguments, environment);
        direct += Clock::now() - start;
      }
    }
    readerFirst = !readerFirst;
  }
  state.counters["ratio"] = std::chrono::duration<double>(throughReader) / std::chrono::duration<double>(direct);
}
BENCHMARK(BM_StatusOf100000FilesThroughReaderAgainstDirect)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_Thousand_RevParseHead_ThroughRunnerAgainstDirect(benchmark::State& state) {
  static const auto repository = workspace().repository("small", 1);
  Runner setup;
  const GitCommand command =
      readingCommand({"rev-parse", "HEAD"}, repository.string(), standardOutputLimit, std::chrono::seconds(10));
  const auto arguments = GitRunner::argumentVector(setup.path, command);
  const auto environment = setup.runner->environment(&command);
  Clock::duration throughRunner{};
  Clock::duration direct{};
  for (auto _ : state) {
    auto start = Clock::now();
    for (int run = 0; run < 1000; ++run) {
      auto output = runToEnd(setup.context, setup.runner->run(command));
      if (!output || output->exitCode != 0) std::abort();
    }
    throughRunner += Clock::now() - start;
    start = Clock::now();
    for (int run = 0; run < 1000; ++run) runDirectly(arguments, environment);
    direct += Clock::now() - start;
  }
  state.counters["ratio"] = std::chrono::duration<double>(throughRunner) / std::chrono::duration<double>(direct);
}
BENCHMARK(BM_Thousand_RevParseHead_ThroughRunnerAgainstDirect)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qv::git
