// Sessions that outlive the agent against a terminal multiplexer: resident memory of the agent's program
// and its session holder with 20 idle held sessions, and the time from a restart of the agent's program to
// 20 adopted sessions, each printed as a ratio to a tmux server holding 20 idle panes and a `tmux attach` to it,
// measured in the same run.
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "Reaping.h"
#include "TerminalService/ShellLaunch.h"
#include "TerminalService/TerminalSessions.h"
#include "TerminalService/holder/HolderClient.h"
#include "TerminalService/holder/HolderLink.h"
#include "core/Uuid.h"
#include "platform/posix/SystemCalls.h"

namespace {

namespace fs = std::filesystem;
namespace posix = qv::platform::posix;
using namespace qv::terminal;
using Clock = std::chrono::steady_clock;

constexpr int sessionCount = 20;

double residentKiB(pid_t process) {
  auto status = posix::readWholeFile("/proc/" + std::to_string(process) + "/status");
  if (!status) return 0;
  const auto at = status->find("VmRSS:");
  return at == std::string::npos ? 0 : std::stod(status->substr(at + 6));
}

class Workspace final : public TerminalWorkspaceLocating {
 public:
  explicit Workspace(fs::path root) : root_(std::move(root)) {}
  qv::concurrency::Async<std::optional<TerminalWorkspaceLocation>> location(qv::domain::WorkspaceID) override {
    co_return TerminalWorkspaceLocation{root_, "Bench", {}};
  }
  qv::concurrency::Async<std::expected<std::optional<TerminalWorkspaceLocation>, qv::domain::TerminalError>> location(
      qv::domain::WorkspaceID, std::string) override {
    co_return TerminalWorkspaceLocation{root_, "Bench", {}};
  }

 private:
  fs::path root_;
};

std::string run(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    ::pclose(pipe);
  }
  return output;
}

// The agent's program started headless in `folder` as its home, and the seconds until it said it had
// adopted every held session (or gave up after 30 s).
struct AgentStart {
  std::optional<SpawnedShell> program;
  bool adopted = false;
  double seconds = 0;
};

AgentStart startAgent(const fs::path& folder) {
  PTYConfiguration agent;
  agent.executable = QV_AGENT_PROGRAM;
  agent.arguments = {"quorvantel-agent", "--headless"};
  agent.environment = {{"PATH", "/usr/bin:/bin"},
                       {"HOME", folder.string()},
                       {"XDG_DATA_HOME", (folder / "data").string()},
                       {"XDG_CONFIG_HOME", (folder / "config").string()},
                       {"XDG_CACHE_HOME", (folder / "cache").string()}};
  agent.workingDirectory = folder.string();
  agent.size = {200, 24};
  AgentStart start;
  const auto started = Clock::now();
  auto program = spawnShell(agent);
  if (!program) return start;
  std::string printed;
  const std::string adoptedLine = "adopted " + std::to_string(sessionCount) + " session";
  while (printed.find(adoptedLine) == std::string::npos && Clock::now() - started < std::chrono::seconds(30)) {
    pollfd watched{program->descriptor.get(), POLLIN, 0};
    if (::poll(&watched, 1, 50) <= 0) continue;
    char buffer[4096];
    const auto count = ::read(program->descriptor.get(), buffer, sizeof buffer);
    if (count > 0) printed.append(buffer, static_cast<std::size_t>(count));
  }
  start.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  start.adopted = printed.find(adoptedLine) != std::string::npos;
  start.program = std::move(*program);
  return start;
}

void BM_HeldSessionsAgainstTmux(benchmark::State& state) {
  if (::access("/usr/bin/tmux", X_OK) != 0) {
    state.SkipWithError("tmux is not installed (scripts/setup)");
    return;
  }
  const fs::path folder = fs::temp_directory_path() / ("qv-bench-holder-" + qv::Uuid::random().text().substr(0, 8));
  fs::create_directories(folder);
  asio::io_context context;
  auto work = asio::make_work_guard(context);
  std::vector<std::thread> threads;
  for (int index = 0; index < 2; ++index) threads.emplace_back([&] { context.run(); });
  auto await = [&](auto operation) { return asio::co_spawn(context, std::move(operation), asio::use_future).get(); };
  auto maker = [](std::string directory, qv::domain::TerminalSize size, std::int64_t scrollback, const SandboxProfile&) {
    PTYConfiguration configuration;
    configuration.executable = "/bin/sh";
    configuration.arguments = {"sh"};
    configuration.environment = {{"PATH", "/usr/bin:/bin"}};
    configuration.workingDirectory = std::move(directory);
    configuration.size = size;
    configuration.scrollbackBytes = scrollback;
    return configuration;
  };
  auto locator = std::make_shared<Workspace>(folder);
  auto registry = [&] {
    TerminalSessions::Limits limits;
    limits.maxSessions = sessionCount;
    return qv::concurrency::makeActor<TerminalSessions>(
        context.get_executor(), locator, limits,
        qv::concurrency::makeActor<ResizeCoalescer>(context.get_executor(), std::chrono::milliseconds(50)),
        [] { return qv::SystemClock::shared().now(); }, std::nullopt, nullptr, maker);
  };
  // The agent's program finds the holder in its data folder below this home.
  const fs::path holderFolder = folder / "data" / "Quorvantel Agent" / "session-holder";
  fs::create_directories(holderFolder);
  fs::permissions(holderFolder, fs::perms::owner_all, fs::perm_options::replace);
  const std::string socket = SessionHolderPaths::socket(holderFolder);
  // The holder admits this process, which hands it the sessions, and the agent's program, which adopts them.
  auto launch = HolderClient::Launch::make(std::string(QV_HOLDER_PROGRAM), socket, false,
                                           *posix::readLink("/proc/self/exe") + ":" + QV_AGENT_PROGRAM);

  double holderKiB = 0;
  double agentKiB = 0;
  double adoptSeconds = 0;
  double tmuxKiB = 0;
  double attachSeconds = 0;
  for (auto _ : state) {
    // The holder with 20 idle shells, handed over by a first agent.
    auto first = registry();
    auto connected = await(HolderClient::connect(context.get_executor(), socket, launch, "", std::chrono::seconds(5), std::nullopt));
    if (!connected) {
      state.SkipWithError("the holder did not start");
      break;
    }
    const pid_t holderProcess = *connected->first->holderProcessID();
    await(first->attachHolder(connected->first, std::move(connected->second)));
    for (int index = 0; index < sessionCount; ++index) (void)await(first->open(qv::domain::WorkspaceID{qv::Uuid::random()}, std::nullopt, {80, 24}));
    await(first->handOffAllToHolder());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The agent's program starts in the home and adopts them, once to make the home's device identity
    // as an earlier run of the agent would have, then again as a restart: timed until it says so.
    auto warmUp = startAgent(folder);
    if (!warmUp.program || !warmUp.adopted) {
      state.SkipWithError("the agent's program did not adopt every session on its first start");
      break;
    }
    ::kill(warmUp.program->processID, SIGTERM);
    (void)posix::waitpid(warmUp.program->processID);
    auto started = startAgent(folder);
    if (!started.program) {
      state.SkipWithError("the agent's program did not start");
      break;
    }
    auto& program = started.program;
    adoptSeconds = started.seconds;
    if (!started.adopted) state.SkipWithError("the agent did not adopt every session");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    agentKiB = residentKiB(program->processID);
    holderKiB = residentKiB(holderProcess);
    // An orderly stop hands the sessions back; the holder then ends them and itself.
    ::kill(program->processID, SIGTERM);
    (void)posix::waitpid(program->processID);
    ::kill(holderProcess, SIGTERM);

    // The anchor: a tmux server with 20 idle panes, and an attach in a pseudo-terminal.
    const std::string tmux = "tmux -L qv-bench-" + folder.filename().string() + " -f /dev/null ";
    run(tmux + "new-session -d -x 80 -y 24 sh");
    for (int index = 1; index < sessionCount; ++index) run(tmux + "new-window -d sh");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const pid_t server = static_cast<pid_t>(std::stol("0" + run(tmux + "display-message -p '#{pid}'")));
    tmuxKiB = residentKiB(server);
    PTYConfiguration attach;
    attach.executable = "/usr/bin/tmux";
    attach.arguments = {"tmux", "-L", "qv-bench-" + folder.filename().string(), "-f", "/dev/null", "attach"};
    attach.environment = {{"PATH", "/usr/bin:/bin"}, {"TERM", "xterm-256color"}};
    attach.workingDirectory = folder.string();
    attach.size = {80, 24};
    const auto attachStarted = Clock::now();
    auto client = spawnShell(attach);
    if (client) {
      // The attach is done when the client has drawn the status line.
      std::string screen;
      while (screen.find("[qv-bench") == std::string::npos && screen.find("0:sh") == std::string::npos &&
             Clock::now() - attachStarted < std::chrono::seconds(5)) {
        pollfd watched{client->descriptor.get(), POLLIN, 0};
        if (::poll(&watched, 1, 50) <= 0) continue;
        char buffer[4096];
        const auto count = ::read(client->descriptor.get(), buffer, sizeof buffer);
        if (count > 0) screen.append(buffer, static_cast<std::size_t>(count));
      }
      attachSeconds = std::chrono::duration<double>(Clock::now() - attachStarted).count();
    }
    run(tmux + "kill-server");
    // A client that still waits on its server after kill-server is killed.
    if (client) (void)qv::bench::reapWithin(client->processID, std::chrono::seconds(10));
  }
  const double heldKiB = agentKiB + holderKiB;
  state.counters["agent_KiB"] = agentKiB;
  state.counters["holder_KiB"] = holderKiB;
  state.counters["tmux_KiB"] = tmuxKiB;
  state.counters["memory_ratio"] = tmuxKiB > 0 ? heldKiB / tmuxKiB : 0;
  state.counters["holder_ratio"] = tmuxKiB > 0 ? holderKiB / tmuxKiB : 0;
  state.counters["adopt_ms"] = adoptSeconds * 1000;
  state.counters["attach_ms"] = attachSeconds * 1000;
  state.counters["time_ratio"] = attachSeconds > 0 ? adoptSeconds / attachSeconds : 0;
  std::printf("held sessions: agent %.0f KiB + holder %.0f KiB vs tmux server %.0f KiB (ratio %.2f, the holder alone %.2f); "
              "agent start to 20 adopted in %.1f ms vs tmux attach %.1f ms (ratio %.2f)\n",
              agentKiB, holderKiB, tmuxKiB, tmuxKiB > 0 ? heldKiB / tmuxKiB : 0, tmuxKiB > 0 ? holderKiB / tmuxKiB : 0,
              adoptSeconds * 1000, attachSeconds * 1000, attachSeconds > 0 ? adoptSeconds / attachSeconds : 0);
  work.reset();
  context.stop();
  for (auto& thread : threads) thread.join();
  fs::remove_all(folder);
}
BENCHMARK(BM_HeldSessionsAgainstTmux)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
