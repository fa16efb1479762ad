// What the git runner costs over running git directly: a status read of a 100,000-file repository
// through StatusReader and through the git request service, 1,000 runs of "rev-parse HEAD", history
// pages of 200 from a 100,000-commit history through the service, and a fetch and a push of about
// 200 MB through the sync runner (every progress line parsed) over a loopback git daemon, each against
// posix_spawn and waitpid of the same command line. The "ratio" counter is runner time over direct
// time, "overMs" the difference per run; paging through the whole history is printed only.
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "AgentCore/git/GitAgentService.h"
#include "AgentCore/workspaces/FolderBookmarks.h"
#include "AgentCore/workspaces/WorkspaceRegistry.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "WireProtocol/WireCodec.h"
#include "git/HistoryReader.h"
#include "git/GitRepository.h"
#include "git/StatusReader.h"
#include "git/SyncRunner.h"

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
// Returns the wait status.
int runDirectly(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment) {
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
  // Standard error too, as the runner reads it: progress lines are most of what an exchange prints.
  posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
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
  return status;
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

// The git request service over one shared folder, asked as the session loop asks it.
struct Service {
  Runner setup;
  std::shared_ptr<agent::WorkspaceRegistry> registry = std::make_shared<agent::WorkspaceRegistry>(
      std::make_shared<files::InMemoryWorkspaceStorage>(), std::make_shared<agent::FolderBookmarks>(),
      std::make_shared<files::SystemFileSystem>());
  std::shared_ptr<agent::GitAgentService> service;
  std::string workspace;

  explicit Service(const std::filesystem::path& folder) {
    agent::GitAgentService::Parts parts;
    parts.registry = registry;
    parts.guardian = std::make_shared<const agent::PathGuard>(std::make_shared<files::SystemFileSystem>());
    parts.runner = setup.runner;
    parts.blocking = setup.executor;
    service = agent::GitAgentService::make(std::move(parts));
    auto added = registry->add(folder, folder.filename().string(), domain::AccessPolicy::readWrite);
    if (!added) std::abort();
    workspace = added->id.rawValue.text();
  }
  // The answer's payload; aborts on a failure.
  Bytes ask(wire::MessageType type, const std::string& fields) {
    agent::ServiceRequest request;
    request.messageType = type;
    request.payload = Bytes::fromText(R"({"workspace":")" + workspace + "\"," + fields + "}");
    auto outcome = runToEnd(setup.context, service->handle(std::move(request)));
    auto* response = std::get_if<agent::ServiceOutcomeCase::response>(&outcome);
    if (!response) std::abort();
    return std::move(response->payload);
  }
};

// Runs `served` and `direct` alternately, each once per iteration; reports the ratio and the difference
// per run.
template <class Served, class Direct>
void againstDirect(benchmark::State& state, Served served, Direct direct) {
  Clock::duration throughService{};
  Clock::duration plain{};
  bool servedFirst = true;
  for (auto _ : state) {
    for (int side = 0; side < 2; ++side) {
      const auto start = Clock::now();
      if ((side == 0) == servedFirst) {
        served();
        throughService += Clock::now() - start;
      } else {
        direct();
        plain += Clock::now() - start;
      }
    }
    servedFirst = !servedFirst;
  }
  state.counters["ratio"] = std::chrono::duration<double>(throughService) / std::chrono::duration<double>(plain);
  state.counters["overMs"] = std::chrono::duration<double, std::milli>(throughService - plain).count() /
                             static_cast<double>(state.iterations());
}

void BM_StatusOf100000FilesThroughServiceAgainstDirect(benchmark::State& state) {
  static const auto repository = workspace().repository("large", 100'000);
  Service agent(repository);
  const GitCommand command = readingCommand({"status", "--porcelain=v2", "-z", "--branch"}, repository.string(),
                                            standardOutputLimit, std::chrono::seconds(120));
  const auto arguments = GitRunner::argumentVector(agent.setup.path, command);
  const auto environment = agent.setup.runner->environment(&command);
  runDirectly(arguments, environment);  // warms the file-system caches for both
  againstDirect(
      state, [&] { benchmark::DoNotOptimize(agent.ask(wire::MessageType::gitStatus, R"("refresh":true)")); },
      [&] { runDirectly(arguments, environment); });
}
BENCHMARK(BM_StatusOf100000FilesThroughServiceAgainstDirect)->Iterations(10)->Unit(benchmark::kMillisecond);

// A repository of 100,000 commits that change nothing, made by fast-import.
const std::filesystem::path& longHistory() {
  static const auto folder = [] {
    const auto path = workspace().root / "history";
    std::filesystem::create_directories(path);
    const std::string script =
        "cd '" + path.string() +
        "' && git init -q -b main && awk 'BEGIN{for(i=1;i<=100000;i++){m=\"change \" i; printf \"commit "
        "refs/heads/main\\ncommitter Bench <bench@example.org> %d +0000\\ndata %d\\n%s\\n\", 1700000000+i, "
        "length(m), m}}' | git fast-import --quiet && git reset -q --hard main";
    if (std::system(script.c_str()) != 0) std::abort();
    return path;
  }();
  return folder;
}

// One page of 200 at the offset through the service against the same "git log" run directly.
void historyPageAgainstDirect(benchmark::State& state, std::int64_t offset) {
  Service agent(longHistory());
  const GitCommand head =
      readingCommand({"rev-parse", "HEAD"}, longHistory().string(), standardOutputLimit, std::chrono::seconds(10));
  auto resolved = runToEnd(agent.setup.context, agent.setup.runner->run(head));
  if (!resolved) std::abort();
  HistoryReader::PageRequest page;
  page.limit = 200;
  page.skip = offset;
  std::string id(resolved->standardOutput.asText());
  while (!id.empty() && id.back() == '\n') id.pop_back();
  page.revision = id;
  const GitCommand command = readingCommand(HistoryReader::pageArguments(page), longHistory().string(),
                                            standardOutputLimit, std::chrono::seconds(120));
  const auto arguments = GitRunner::argumentVector(agent.setup.path, command);
  const auto environment = agent.setup.runner->environment(&command);
  const std::string fields = R"("limit":200,"cursor":")" + std::to_string(offset) + "\"";
  runDirectly(arguments, environment);
  againstDirect(
      state, [&] { benchmark::DoNotOptimize(agent.ask(wire::MessageType::gitHistory, fields)); },
      [&] { runDirectly(arguments, environment); });
}
void BM_HistoryPageOf200AtTheStartAgainstDirect(benchmark::State& state) { historyPageAgainstDirect(state, 0); }
void BM_HistoryPageOf200AtTheEndAgainstDirect(benchmark::State& state) { historyPageAgainstDirect(state, 99'800); }
BENCHMARK(BM_HistoryPageOf200AtTheStartAgainstDirect)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryPageOf200AtTheEndAgainstDirect)->Iterations(10)->Unit(benchmark::kMillisecond);

// Every page of the history, one after the other, following the cursors: printed only, since each page
// skips all the commits before it.
void BM_WholeHistoryInPagesOf200(benchmark::State& state) {
  Service agent(longHistory());
  std::int64_t pages = 0;
  for (auto _ : state) {
    std::optional<std::string> cursor = "0";
    pages = 0;
    while (cursor) {
      auto payload = agent.ask(wire::MessageType::gitHistory, R"("limit":200,"cursor":")" + *cursor + "\"");
      auto page = wire::WireCodec().decode<contracts::GitHistoryPageDTO>(payload.span());
      if (!page) std::abort();
      cursor = page->commits.empty() ? std::nullopt : page->cursor;
      ++pages;
    }
  }
  state.counters["pages"] = static_cast<double>(pages);
}
BENCHMARK(BM_WholeHistoryInPagesOf200)->Iterations(1)->Unit(benchmark::kMillisecond);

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

// A git daemon on a loopback port serving the bare repositories of one folder, with pushes allowed.
struct Daemon {
  pid_t pid = -1;
  int port = 0;
  explicit Daemon(const std::filesystem::path& served) {
    for (int attempt = 0; attempt < 5 && pid < 0; ++attempt) {
      const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
      ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
      port = ntohs(address.sin_port);
      ::close(probe);
      std::vector<std::string> words = {"/usr/bin/git", "daemon", "--reuseaddr", "--listen=127.0.0.1",
                                        "--port=" + std::to_string(port), "--base-path=" + served.string(),
                                        "--export-all", "--enable=receive-pack", served.string()};
      std::vector<char*> argv;
      for (auto& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      posix_spawnattr_t attributes;
      posix_spawnattr_init(&attributes);
      posix_spawnattr_setpgroup(&attributes, 0);
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
      // The readiness probe below connects and hangs up, which the daemon reports; keep it quiet.
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      pid_t child = -1;
      if (::posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ) != 0) std::abort();
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attributes);
      for (int wait = 0; wait < 200; ++wait) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (up) {
          pid = child;
          break;
        }
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) break;
        ::usleep(20'000);
      }
      if (pid < 0) {
        ::kill(-child, SIGKILL);
        ::waitpid(child, nullptr, WNOHANG);
      }
    }
    if (pid < 0) std::abort();
  }
  ~Daemon() {
    ::kill(-pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  std::string url(const std::string& name) const {
    return "git://127.0.0.1:" + std::to_string(port) + "/" + name + ".git";
  }
};

void shell(const std::string& script) {
  if (std::system(script.c_str()) != 0) std::abort();
}

// About 200 MB that does not compress, in 200 files, served as "source" and checked out beside it.
struct Exchange {
  std::filesystem::path served = workspace().root / "served";
  std::filesystem::path work = workspace().root / "work";
  Exchange() {
    std::filesystem::create_directories(served);
    shell("cd '" + workspace().root.string() + "' && git init -q work && cd work && "
          "head -c 200000000 /dev/urandom | split -b 1000000 - part && git add . && "
          "git -c core.compression=0 commit -qm large && git init -q --bare '" + (served / "source.git").string() +
          "' && git push -q '" + (served / "source.git").string() + "' HEAD:refs/heads/main && "
          "git config push.default current");
  }
};

Exchange& exchange() {
  static Exchange shared;
  return shared;
}

// Times one exchange through the sync runner and the same command run directly, alternating which
// goes first; `prepare` resets the repository (and returns its root) before each run, untimed.
template <class Prepare>
void timeExchange(benchmark::State& state, SyncOperation operation, Prepare prepare) {
  Runner setup;
  const SyncRunner sync(setup.runner);
  Clock::duration throughRunner{};
  Clock::duration direct{};
  std::int64_t progressLines = 0;
  bool runnerFirst = true;
  for (auto _ : state) {
    for (int side = 0; side < 2; ++side) {
      const std::string root = prepare(side);
      if ((side == 0) == runnerFirst) {
        auto counted = [&progressLines](SyncRunner::Progress) { ++progressLines; };
        const auto start = Clock::now();
        auto outcome = runToEnd(setup.context, sync.run(operation, GitRepository{root, root + "/.git"}, counted));
        throughRunner += Clock::now() - start;
        if (!outcome) std::abort();
      } else {
        GitCommand command{SyncRunner::arguments(operation), root,  std::nullopt, standardOutputLimit,
                           std::chrono::seconds(1800),        true, false,        true};
        const auto arguments = GitRunner::argumentVector(setup.path, command);
        const auto environment = setup.runner->environment(&command);
        const auto start = Clock::now();
        const int status = runDirectly(arguments, environment);
        direct += Clock::now() - start;
        if (status != 0) std::abort();
      }
    }
    runnerFirst = !runnerFirst;
  }
  state.counters["ratio"] = std::chrono::duration<double>(throughRunner) / std::chrono::duration<double>(direct);
  state.counters["progressLines"] = static_cast<double>(progressLines);
}

void BM_Fetch200MBThroughSyncRunnerAgainstDirect(benchmark::State& state) {
  auto& shared = exchange();
  Daemon daemon(shared.served);
  int run = 0;
  auto prepare = [&](int) {
    const auto root = workspace().root / ("fetch-" + std::to_string(run++));
    shell("git init -q '" + root.string() + "' && git -C '" + root.string() + "' remote add origin " +
          daemon.url("source"));
    return root.string();
  };
  timeExchange(state, {SyncOperation::Kind::fetch, "origin", false, std::nullopt}, prepare);
}
BENCHMARK(BM_Fetch200MBThroughSyncRunnerAgainstDirect)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Push200MBThroughSyncRunnerAgainstDirect(benchmark::State& state) {
  auto& shared = exchange();
  Daemon daemon(shared.served);
  int run = 0;
  auto prepare = [&](int) {
    const std::string name = "push-" + std::to_string(run++);
    shell("git init -q --bare '" + (shared.served / (name + ".git")).string() + "' && git -C '" +
          shared.work.string() + "' remote remove origin 2>/dev/null; git -C '" + shared.work.string() +
          "' remote add origin " + daemon.url(name));
    return shared.work.string();
  };
  timeExchange(state, {SyncOperation::Kind::push, "origin", false, std::nullopt}, prepare);
}
BENCHMARK(BM_Push200MBThroughSyncRunnerAgainstDirect)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qv::git
