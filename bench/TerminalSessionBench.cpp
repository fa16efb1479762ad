// Terminal sessions end to end against tmux in the same run: 100 MB of mixed output cat in an 80×24
// session until the simulated device holds its last chunk, against a tmux control client relaying the same
// cat from an 80×24 pane (the ratio); and the agent's resident memory for 20 idle sessions against a tmux
// server's for 20 idle panes. Shells are processes of their own on both sides and are not counted.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "AgentCore/terminal/TerminalAgentService.h"
#include "Reaping.h"
#include "WireProtocol/WireCodec.h"
#include "contracts/TerminalFraming.h"
#include "support/AgentUnderTest.h"
#include "support/DeviceSimulator.h"
#include "support/TemporaryFolder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using qv::concurrency::Async;
using qv::testing::AgentUnderTest;
using qv::wire::MessageType;
using Clock = std::chrono::steady_clock;

constexpr std::size_t catBytes = 100 * 1000 * 1000;
constexpr int idleSessions = 20;
constexpr std::string_view doneMark = "cat-done-7";
// However slow the machine, a side that has not shown the mark by then has its bytes reported, not timed.
constexpr auto catDeadline = std::chrono::minutes(5);
// A side that has relayed nothing for this long has stopped.
constexpr auto silenceLimit = std::chrono::seconds(20);

// Bytes the allocator has handed out and not taken back, in megabytes: what the sessions hold, apart from
// the pages earlier allocations left touched.
double heapInUseMegabytes() {
  const auto info = ::mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Watches text, piece by piece, for the done mark. It looks in each piece before anything is let go, and
// keeps only enough of the text to join a mark split between two pieces: a catch-up keyframe carries the
// mark a hundred bytes before its end.
class MarkWatch {
 public:
  void add(std::string_view piece) {
    if (seen_) return;
    carried_ += piece;
    seen_ = carried_.find(doneMark) != std::string::npos;
    if (carried_.size() >= doneMark.size()) carried_.erase(0, carried_.size() - (doneMark.size() - 1));
  }
  bool seen() const { return seen_; }

 private:
  std::string carried_;
  bool seen_ = false;
};

double residentMegabytes(pid_t process) {
  std::ifstream statm("/proc/" + std::to_string(process) + "/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Coloured listing lines, long plain lines and progress bars redrawn with carriage returns.
void writeMixedOutput(const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  std::size_t written = 0;
  for (int line = 0; written < catBytes; ++line) {
    std::string text;
    if (line % 7 == 0) {
      text = "\x1b[01;34mdirectory-" + std::to_string(line) + "\x1b[0m  \x1b[38;5;196mfile.txt\x1b[0m  words\n";
    } else if (line % 7 == 3) {
      text = "progress [" + std::string(static_cast<std::size_t>(line % 50), '#') + "]\r";
    } else {
      text = "plain line " + std::to_string(line) + " with ordinary words, numbers 12345 and some punctuation.\n";
    }
    out << text;
    written += text.size();
  }
}

// The bytes the cat puts through the pseudo-terminal: the file, with a carriage return before each newline.
std::uint64_t terminalBytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::uint64_t bytes = 0;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    const auto count = static_cast<std::size_t>(in.gcount());
    bytes += count;
    for (std::size_t index = 0; index < count; ++index) bytes += buffer[index] == '\n' ? 1 : 0;
  }
  return bytes;
}

// What one side delivered: its bytes, and its seconds when the mark came.
struct Delivered {
  std::uint64_t bytes = 0;
  std::optional<double> seconds;
  // Chunks marked as following a gap: a device that fell behind skips to a keyframe of the screen.
  int gaps = 0;
};

// Adds the pane bytes of the complete "%output %<pane> <text>" lines in `pending` (the text escapes bytes
// below 32 and the backslash as three octal digits) and keeps the unfinished rest.
std::uint64_t takeControlOutput(std::string& pending) {
  std::uint64_t bytes = 0;
  std::size_t start = 0;
  for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string_view line(pending.data() + start, end - start);
    if (!line.starts_with("%output ")) continue;
    const auto text = line.find(' ', 8);
    if (text == std::string_view::npos) continue;
    for (std::size_t index = text + 1; index < line.size(); ++index, ++bytes) {
      if (line[index] == '\\' && index + 3 < line.size()) index += 3;
    }
  }
  pending.erase(0, start);
  return bytes;
}

// The agent with the terminal service over plain bash shells in `folder`.
struct TerminalAgent {
  explicit TerminalAgent(const fs::path& folder) {
    fs::create_directories(folder / "ws");
    struct Locator final : qv::terminal::TerminalWorkspaceLocating {
      fs::path root;
      qv::domain::WorkspaceID known{qv::Uuid::random()};
      Async<std::optional<qv::terminal::TerminalWorkspaceLocation>> location(qv::domain::WorkspaceID) override {
        co_return qv::terminal::TerminalWorkspaceLocation{root, "Bench", {}};
      }
      Async<std::expected<std::optional<qv::terminal::TerminalWorkspaceLocation>, qv::domain::TerminalError>> location(
          qv::domain::WorkspaceID, std::string) override {
        co_return std::optional(qv::terminal::TerminalWorkspaceLocation{root, "Bench", {}});
      }
    };
    auto locator = std::make_shared<Locator>();
    locator->root = folder / "ws";
    workspace = locator->known;
    auto maker = [](std::string directory, qv::domain::TerminalSize size, std::int64_t scrollback,
                    const qv::terminal::SandboxProfile&) {
      qv::terminal::PTYConfiguration configuration;
      configuration.executable = "/bin/bash";
      configuration.arguments = {"bash", "--noprofile", "--norc"};
      configuration.environment = {{"PATH", "/usr/bin:/bin"}, {"HOME", directory}, {"TERM", "xterm-256color"}, {"PS1", "$ "}};
      configuration.workingDirectory = std::move(directory);
      configuration.size = size;
      configuration.scrollbackBytes = scrollback;
      configuration.shellFamily = qv::domain::ShellFamily::posix;
      return configuration;
    };
    qv::terminal::TerminalSessions::Limits limits;
    limits.maxSessions = 32;
    limits.scrollbackMemoryBytes = 2097152;
    limits.spillDirectory = folder / "spill";
    registry = qv::concurrency::makeActor<qv::terminal::TerminalSessions>(
        agent.executor(), locator, limits,
        qv::concurrency::makeActor<qv::terminal::ResizeCoalescer>(agent.executor(), std::chrono::milliseconds(50)),
        [] { return qv::SystemClock::shared().now(); }, std::nullopt, nullptr, maker,
        qv::concurrency::BlockingIOExecutor::make(agent.executor(), "quorvantel.terminal-bench", 2));
    agent.registerService(std::make_shared<qv::agent::TerminalAgentService>(
        registry, []() -> Async<std::unordered_set<qv::domain::TerminalSessionID>> {
          co_return std::unordered_set<qv::domain::TerminalSessionID>{};
        }));
  }
  ~TerminalAgent() { devices.await(registry->terminateAll(qv::domain::TerminationReason::agentShutdown)); }

  AgentUnderTest agent;
  qv::testing::SimulatedDevices devices;
  std::shared_ptr<qv::terminal::TerminalSessions> registry;
  qv::domain::WorkspaceID workspace;
};

// Runs tmux on a private socket; the words after "tmux -S socket".
int tmux(const fs::path& socket, std::vector<std::string> words) {
  std::vector<std::string> all{"/usr/bin/tmux", "-S", socket.string(), "-f", "/dev/null"};
  all.insert(all.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (auto& word : all) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t tmuxServer(const fs::path& socket) {
  std::string command = "/usr/bin/tmux -S '" + socket.string() + "' display-message -p '#{pid}'";
  FILE* read = ::popen(command.c_str(), "r");
  if (!read) return -1;
  char buffer[32] = {};
  const bool got = std::fgets(buffer, sizeof buffer, read) != nullptr;
  ::pclose(read);
  return got ? static_cast<pid_t>(std::atol(buffer)) : -1;
}

const std::string bashCommand = "bash --noprofile --norc";

// The bytes a tmux control client relayed from typing the cat on, and the seconds until it relayed the
// mark that follows it.
Delivered tmuxCat(const fs::path& folder, const fs::path& file) {
  const fs::path socket = folder / "tmux-cat";
  if (tmux(socket, {"new-session", "-d", "-s", "bench", "-x", "80", "-y", "24", bashCommand}) != 0) return {};
  tmux(socket, {"set-option", "-g", "window-size", "manual"});
  int toClient[2], fromClient[2];
  if (::pipe(toClient) != 0 || ::pipe(fromClient) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toClient[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromClient[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, toClient[1]);
  posix_spawn_file_actions_addclose(&actions, fromClient[0]);
  std::vector<std::string> words{"/usr/bin/tmux", "-S", socket.string(), "-C", "attach", "-t", "bench"};
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t client = 0;
  const int failed = posix_spawn(&client, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(toClient[0]);
  ::close(fromClient[1]);
  if (failed != 0) return {};
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = Clock::now();
  tmux(socket, {"send-keys", "-t", "bench", "cat '" + file.string() + "'; printf 'cat-done-%s\\n' 7", "Enter"});
  Delivered delivered;
  // The echo of the typed command holds "cat-done-%s", never the mark itself.
  MarkWatch mark;
  std::string pending;
  char buffer[65536];
  // Now and then the client stops relaying with the mark already on the pane's screen; like the device,
  // it is given up after 20 s of silence.
  auto heard = Clock::now();
  while (!mark.seen() && Clock::now() - start < catDeadline && Clock::now() - heard < silenceLimit) {
    pollfd readable{fromClient[0], POLLIN, 0};
    if (::poll(&readable, 1, 1000) <= 0) continue;
    const auto got = ::read(fromClient[0], buffer, sizeof buffer);
    if (got <= 0) break;
    heard = Clock::now();
    mark.add(std::string_view(buffer, static_cast<std::size_t>(got)));
    pending.append(buffer, static_cast<std::size_t>(got));
    delivered.bytes += takeControlOutput(pending);
  }
  if (mark.seen()) delivered.seconds = secondsSince(start);
  pending += '\n';
  delivered.bytes += takeControlOutput(pending);
  ::close(toClient[1]);
  ::close(fromClient[0]);
  tmux(socket, {"kill-server"});
  // Now and then the control client and its server each wait for the other after kill-server, both
  // alive; killing the client ends them both.
  if (!qv::bench::reapWithin(client, std::chrono::seconds(10)))
    std::printf("cat: the tmux client had not ended 10 s after kill-server, and was killed\n");
  return delivered;
}

// The agent's side: the bytes the simulated device received from typing the cat on, and the seconds until
// the mark came. A device that hears nothing for 20 s, or an error, ends the wait with what arrived.
Delivered agentCat(TerminalAgent& terminal, const fs::path& file) {
  Delivered delivered;
  auto device = terminal.devices.greeted(terminal.agent.pairedDevice());
  auto opened = terminal.devices.await(device->request<qv::contracts::TerminalSessionDTO>(
      MessageType::openTerminal, qv::contracts::OpenSessionRequest{terminal.workspace.rawValue, std::nullopt, {80, 24}}));
  if (!opened) return delivered;
  auto stream = terminal.devices.await(
      device->stream(MessageType::attachTerminal, qv::contracts::AttachSessionRequest{opened->id, std::nullopt, false, false}));
  if (!stream) return delivered;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const qv::wire::WireCodec codec;
  auto input = codec.binaryFrame(qv::wire::MessageKind::request, (*stream)->requestID(), MessageType::terminalInput,
                                 qv::Bytes::fromText("cat '" + file.string() + "'; printf 'cat-done-%s\\n' 7\n"));
  const auto start = Clock::now();
  MarkWatch mark;
  try {
    terminal.devices.await(device->sendFrame(std::move(*input)));
    while (!mark.seen() && Clock::now() - start < catDeadline) {
      auto next = terminal.devices.await((*stream)->next(silenceLimit), 2 * silenceLimit);
      if (!next || !*next) break;
      if (MessageType{(**next).header.messageType} != MessageType::terminalOutput) continue;
      auto chunk = qv::contracts::TerminalOutputFraming::decode((**next).payload.span());
      if (!chunk) continue;
      mark.add(chunk->bytes.asText());
      delivered.bytes += chunk->bytes.size();
      if (chunk->truncatedBefore) ++delivered.gaps;
    }
  } catch (const std::exception& failure) {
    std::printf("cat through the agent: %s\n", failure.what());
  }
  if (mark.seen()) delivered.seconds = secondsSince(start);
  return delivered;
}

// A ratio compares like with like: both sides showed the mark and delivered the whole output, give or take
// the prompts and the echo of the typed line.
void CatOutputAgainstTmux(benchmark::State& state) {
  qv::test::TemporaryFolder folder;
  const fs::path file = folder.path() / "mixed-output.txt";
  writeMixedOutput(file);
  const std::uint64_t output = terminalBytesOf(file);
  constexpr std::uint64_t slack = 4096;
  for (auto _ : state) {
    Delivered agent;
    {
      TerminalAgent terminal(folder.path());
      agent = agentCat(terminal, file);
    }
    const Delivered tmux = tmuxCat(folder.path(), file);
    const bool complete = agent.seconds && tmux.seconds && agent.bytes >= output && tmux.bytes >= output &&
                          std::max(agent.bytes, tmux.bytes) - std::min(agent.bytes, tmux.bytes) <= slack;
    state.SetIterationTime(agent.seconds.value_or(0));
    state.counters["output_MB"] = static_cast<double>(output) / 1e6;
    state.counters["agent_MB"] = static_cast<double>(agent.bytes) / 1e6;
    state.counters["tmux_MB"] = static_cast<double>(tmux.bytes) / 1e6;
    state.counters["agent_s"] = agent.seconds.value_or(-1);
    state.counters["agent_gaps"] = agent.gaps;
    state.counters["tmux_s"] = tmux.seconds.value_or(-1);
    state.counters["ratio_agent_over_tmux"] = complete ? *agent.seconds / *tmux.seconds : -1;
    const auto side = [](const Delivered& delivered) {
      return delivered.seconds ? fmt::format("{:.2f} s", *delivered.seconds) : std::string("no mark");
    };
    // A device that falls behind a flood is sent keyframes of the screen in place of what it missed.
    const std::string skipped = agent.gaps > 0 ? fmt::format(", {} skips to a keyframe", agent.gaps) : "";
    std::printf("cat: the output %.2f MB; the device got %.2f MB (%s%s), the tmux client %.2f MB (%s): %s\n",
                static_cast<double>(output) / 1e6, static_cast<double>(agent.bytes) / 1e6, side(agent).c_str(),
                skipped.c_str(),
                static_cast<double>(tmux.bytes) / 1e6, side(tmux).c_str(),
                complete ? fmt::format("ratio {:.2f}", *agent.seconds / *tmux.seconds).c_str()
                         : "no ratio: the two sides did not deliver the same bytes");
  }
}
BENCHMARK(CatOutputAgainstTmux)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void IdleSessionMemoryAgainstTmux(benchmark::State& state) {
  qv::test::TemporaryFolder folder;
  for (auto _ : state) {
    // Each side is measured as tmux is: from its first session to its twentieth, so that what the first
    // one brings once (an allocator arena per thread, the reactor's tables) is not counted per session.
    double agentNone = 0, agentOne = 0, agentAll = 0, heapOne = 0, heapAll = 0;
    {
      TerminalAgent terminal(folder.path());
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      agentNone = residentMegabytes(::getpid());
      for (int index = 0; index < idleSessions; ++index) {
        auto opened = terminal.devices.await(terminal.registry->open(terminal.workspace, std::nullopt, {80, 24}));
        if (!opened) {
          state.SkipWithError("a session did not open");
          return;
        }
        if (index == 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          agentOne = residentMegabytes(::getpid());
          heapOne = heapInUseMegabytes();
        }
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
      agentAll = residentMegabytes(::getpid());
      heapAll = heapInUseMegabytes();
    }
    const fs::path socket = folder.path() / "tmux-idle";
    tmux(socket, {"new-session", "-d", "-s", "idle", "-x", "80", "-y", "24", bashCommand});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const pid_t server = tmuxServer(socket);
    const double tmuxOne = residentMegabytes(server);
    for (int index = 1; index < idleSessions; ++index) tmux(socket, {"new-window", "-d", "-t", "idle", bashCommand});
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double tmuxAll = residentMegabytes(server);
    tmux(socket, {"kill-server"});
    const double agentPerSession = (agentAll - agentOne) * 1024 / (idleSessions - 1);
    const double tmuxPerPane = (tmuxAll - tmuxOne) * 1024 / (idleSessions - 1);
    // The whole: the agent with 20 idle sessions against itself with none plus a tmux server with 20 panes.
    const double wholeRatio = agentAll / (agentNone + tmuxAll);
    state.SetIterationTime(1);
    state.counters["agent_delta_MB"] = agentAll - agentNone;
    state.counters["agent_per_session_KB"] = agentPerSession;
    state.counters["agent_heap_per_session_KB"] = (heapAll - heapOne) * 1024 / (idleSessions - 1);
    state.counters["tmux_server_MB"] = tmuxAll;
    state.counters["tmux_per_pane_KB"] = tmuxPerPane;
    state.counters["ratio_agent_over_tmux"] = tmuxPerPane > 0 ? agentPerSession / tmuxPerPane : -1;
    state.counters["ratio_whole"] = wholeRatio;
    std::printf("idle sessions: the agent %.0f KB a session (%.1f KB of it in use on the heap) vs tmux %.1f KB a pane; "
                "the agent with 20 at %.1f MB vs (itself with none %.1f MB + tmux with 20 %.1f MB): ratio %.2f\n",
                agentPerSession, (heapAll - heapOne) * 1024 / (idleSessions - 1), tmuxPerPane, agentAll, agentNone,
                tmuxAll, wholeRatio);
  }
}
BENCHMARK(IdleSessionMemoryAgainstTmux)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
