// The search service's memory under a slow reader: a search whose matching lines are 1 MiB long, opened
// eight times at once by one device-simulator process whose output is read slowly, so the agent's
// answers wait for it. The agent's resident memory while the searches wait, beside its idle memory with
// the same device connected, as a ratio in one run (the goal is at most 2). The device is a process of its
// own, so only the agent's side is counted.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "DeviceProcesses.h"
#include "AgentCore/workspaces/FolderBookmarks.h"
#include "AgentCore/workspaces/SearchAgentService.h"
#include "AgentCore/workspaces/WorkspaceRegistry.h"
#include "support/AgentUnderTest.h"
#include "support/DeviceSimulator.h"

extern char** environ;

namespace {

#ifdef QV_DEVICE_SIMULATOR_TOOL
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int searches = 8;
constexpr int files = 32;
constexpr int linesPerFile = 3;
constexpr std::size_t lineBytes = 1'048'576;

using qv::bench::residentMegabytes;

// Files of three 1 MiB lines, each with the word in its middle.
void writeTree(const fs::path& root) {
  fs::create_directories(root);
  std::string line(lineBytes - 1, 'x');
  line.replace(lineBytes / 2, 6, "needle");
  line += '\n';
  for (int file = 0; file < files; ++file) {
    std::ofstream out(root / ("wide-" + std::to_string(file) + ".txt"), std::ios::binary);
    for (int index = 0; index < linesPerFile; ++index) out << line;
  }
}

// A device-simulator "session" process: its standard input and output are pipes held by the caller.
struct SessionProcess {
  pid_t pid = -1;
  int input = -1;
  int output = -1;

  static SessionProcess start(const fs::path& identity) {
    SessionProcess made;
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return made;
    std::vector<std::string> words{QV_DEVICE_SIMULATOR_TOOL, "session",   "--identity",
                                   identity.string(),        "--seconds", "600"};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int failed = posix_spawn(&made.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    made.input = in[1];
    made.output = out[0];
    if (failed != 0) made.pid = -1;
    return made;
  }

  void send(const std::string& line) const {
    const std::string text = line + "\n";
    (void)::write(input, text.data(), text.size());
  }
  // Reads at most `bytes` of what the process printed, waiting up to `wait` for any.
  std::size_t read(std::size_t bytes, std::chrono::milliseconds wait) const {
    pollfd ready{output, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return 0;
    std::vector<char> buffer(bytes);
    const auto count = ::read(output, buffer.data(), buffer.size());
    return count > 0 ? static_cast<std::size_t>(count) : 0;
  }

  ~SessionProcess() {
    if (input >= 0) ::close(input);
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    if (output >= 0) ::close(output);
  }
};

void SearchOfMegabyteLinesReadSlowly(benchmark::State& state) {
  qv::testing::AgentUnderTest agent(qv::testing::AgentUnderTest::Options{});
  const auto root = agent.dataFolder() / "wide";
  writeTree(root);
  auto fileSystem = std::make_shared<qv::files::SystemFileSystem>();
  auto registry = std::make_shared<qv::agent::WorkspaceRegistry>(
      std::make_shared<qv::files::InMemoryWorkspaceStorage>(), std::make_shared<qv::agent::FolderBookmarks>(),
      fileSystem);
  auto added = registry->add(root, "Wide", qv::domain::AccessPolicy::readWrite);
  if (!added) {
    state.SkipWithError("cannot share the folder");
    return;
  }
  const auto executor = agent.executor();
  agent.registerService(std::make_shared<qv::agent::SearchAgentService>(
      executor, registry, std::make_shared<const qv::agent::PathGuard>(fileSystem),
      qv::concurrency::BlockingIOExecutor::make(executor, "quorvantel.blocking-io", 2), fileSystem));
  const auto identity = agent.dataFolder() / "reader.json";
  if (!agent.pairedDevice("Slow reader").save(identity)) {
    state.SkipWithError("cannot write the device identity");
    return;
  }
  const std::string request =
      R"({"workspace":")" + added->id.rawValue.text() +
      R"(","subpath":[],"query":"needle","isRegularExpression":false,"scope":"contents",)"
      R"("isCaseSensitive":false,"fileExtensions":[],"respectsIgnoreFiles":true,"limit":100000})";

  for (auto _ : state) {
    SessionProcess device = SessionProcess::start(identity);
    if (device.pid < 0) {
      state.SkipWithError("cannot start the device simulator");
      return;
    }
    const auto connected = Clock::now() + std::chrono::seconds(30);
    while (agent.sessionCount() < 1 && Clock::now() < connected)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (agent.sessionCount() < 1) {
      state.SkipWithError("the device did not connect");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double idle = residentMegabytes();

    for (int index = 0; index < searches; ++index) device.send("stream search " + request);
    // The device's output is taken a little at a time: its printing waits, so its reading waits, and
    // the agent's answers wait in the agent.
    double peak = idle;
    std::size_t taken = 0;
    const auto until = Clock::now() + std::chrono::seconds(6);
    while (Clock::now() < until) {
      taken += device.read(2048, std::chrono::milliseconds(20));
      peak = std::max(peak, residentMegabytes());
    }
    state.SetIterationTime(6);
    state.counters["idle_MB"] = idle;
    state.counters["searching_MB"] = peak;
    state.counters["searching_over_idle"] = peak / idle;
    state.counters["read_KB"] = static_cast<double>(taken) / 1024.0;
  }
}
BENCHMARK(SearchOfMegabyteLinesReadSlowly)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace
