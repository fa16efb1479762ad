// What a shell started on a new pseudo-terminal holds: its own terminal as descriptors 0 to 2 and
// nothing else, however many terminals and other programs start at the same moment.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include "TerminalService/ShellLaunch.h"
#include "platform/posix/PseudoTerminalCalls.h"
#include "platform/posix/SystemCalls.h"

namespace qv::terminal {
namespace {

namespace fs = std::filesystem;
namespace posix = platform::posix;

// The descriptors a process holds, by number, with what each refers to.
std::map<int, std::string> heldNow(pid_t process) {
  std::map<int, std::string> held;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(process) + "/fd", error)) {
    held.emplace(std::stoi(entry.path().filename().string()), posix::readLink(entry.path()).value_or("?"));
  }
  return held;
}

// A descriptor of the program's dynamic loader: a shared library it maps, or one closed between the
// listing and the read.
bool isLoaders(const std::string& target) { return target.find(".so") != std::string::npos || target == "?"; }

// The same, once the program's dynamic loader is done: right after the exec it briefly holds each shared
// library it maps open (for up to 2 s on a busy machine; a library held longer is reported).
std::map<int, std::string> descriptorsOf(pid_t process) {
  auto held = heldNow(process);
  for (int attempt = 0; attempt < 100 && std::ranges::any_of(held, [](const auto& entry) {
                          return isLoaders(entry.second);
                        });
       ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    held = heldNow(process);
  }
  return held;
}

// Waits until `process` runs `program` (its exec is done), for up to 10 s.
bool execs(pid_t process, std::string_view program) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    auto comm = posix::readWholeFile("/proc/" + std::to_string(process) + "/comm");
    if (comm && comm->starts_with(program)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string describe(const std::map<int, std::string>& held) {
  std::string text;
  for (const auto& [number, target] : held) text += std::to_string(number) + " -> " + target + "; ";
  return text;
}

PTYConfiguration sleeper() {
  PTYConfiguration configuration;
  configuration.executable = "/bin/sleep";
  configuration.arguments = {"sleep", "30"};
  configuration.environment = {{"PATH", "/usr/bin:/bin"}};
  configuration.workingDirectory = "/";
  configuration.size = {80, 24};
  return configuration;
}

TEST(ShellLaunchTest, TerminalsOpenedAtOnceLeakNothingIntoEachOtherNorIntoSpawnedPrograms) {
  // A descriptor this process made without close-on-exec (another library's, or one a thread has not
  // marked yet) reaches no child either.
  int unmarked[2];
  ASSERT_EQ(::pipe(unmarked), 0);

  constexpr int terminals = 20;
  constexpr int programs = 8;
  struct Started {
    std::mutex mutex;
    std::vector<std::pair<pid_t, std::string>> shells;  // with its terminal's name
    std::vector<pid_t> programs;
    std::vector<posix::UniqueFd> masters;
  } started;
  std::latch go(terminals + programs);
  std::vector<std::thread> threads;
  for (int index = 0; index < terminals; ++index) {
    threads.emplace_back([&] {
      go.arrive_and_wait();
      auto shell = spawnShell(sleeper());
      ASSERT_TRUE(shell.has_value());
      auto name = posix::pseudoTerminalName(shell->descriptor.get());
      std::lock_guard lock(started.mutex);
      started.shells.emplace_back(shell->processID, name.value_or("?"));
      started.masters.push_back(std::move(shell->descriptor));
    });
  }
  for (int index = 0; index < programs; ++index) {
    threads.emplace_back([&] {
      go.arrive_and_wait();
      // As every git run, the link shim and the sandbox probe start their programs.
      posix::SpawnRequest request;
      request.executable = "/bin/sleep";
      request.arguments = {"sleep", "30"};
      request.standardOutput = 2;
      request.standardError = 2;
      auto program = posix::spawn(request);
      ASSERT_TRUE(program.has_value());
      std::lock_guard lock(started.mutex);
      started.programs.push_back(*program);
    });
  }
  for (auto& thread : threads) thread.join();
  ::close(unmarked[0]);
  ::close(unmarked[1]);

  ASSERT_EQ(started.shells.size(), std::size_t{terminals});
  for (const auto& [shell, terminal] : started.shells) {
    ASSERT_TRUE(execs(shell, "sleep"));
    const auto held = descriptorsOf(shell);
    EXPECT_EQ(held, (std::map<int, std::string>{{0, terminal}, {1, terminal}, {2, terminal}}))
        << describe(held);
  }
  for (const pid_t program : started.programs) {
    ASSERT_TRUE(execs(program, "sleep"));
    const auto held = descriptorsOf(program);
    std::set<int> numbers;
    for (const auto& [number, target] : held) numbers.insert(number);
    EXPECT_EQ(numbers, (std::set<int>{0, 1, 2})) << describe(held);
  }
  for (const auto& [shell, terminal] : started.shells) {
    ::kill(shell, SIGKILL);
    (void)posix::waitpid(shell);
  }
  for (const pid_t program : started.programs) {
    ::kill(program, SIGKILL);
    (void)posix::waitpid(program);
  }
}

// The sandbox tool's information pipe is the one descriptor a sandboxed shell's launch passes on, and
// the sandbox tool hands it to nobody: the shell inside holds its terminal only.
TEST(ShellLaunchTest, TheSandboxedShellGetsItsTerminalOnlyAndItsProcessIsKnown) {
  if (!SandboxProfile::isAvailable()) GTEST_SKIP() << "the sandbox tool cannot run here";
  const fs::path folder = fs::temp_directory_path() / ("qv-launch-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  PTYConfiguration configuration = sleeper();
  const SandboxProfile profile({folder.string()}, {});
  configuration.executable = std::string(SandboxProfile::executable);
  configuration.arguments = profile.launch("/bin/sleep");
  configuration.arguments.back() = "30";
  configuration.isSandboxed = true;
  int unmarked[2];
  ASSERT_EQ(::pipe(unmarked), 0);
  auto shell = spawnShell(configuration);
  ::close(unmarked[0]);
  ::close(unmarked[1]);
  ASSERT_TRUE(shell.has_value());
  EXPECT_NE(shell->shellProcessID, shell->processID);
  ASSERT_TRUE(execs(shell->shellProcessID, "sleep"));
  const auto terminal = posix::pseudoTerminalName(shell->descriptor.get()).value_or("?");
  const auto held = descriptorsOf(shell->shellProcessID);
  EXPECT_EQ(held, (std::map<int, std::string>{{0, terminal}, {1, terminal}, {2, terminal}}))
      << describe(held);
  ::kill(shell->processID, SIGKILL);
  ::kill(shell->shellProcessID, SIGKILL);
  (void)posix::waitpid(shell->processID);
  fs::remove_all(folder);
}

// Whether the sandbox tool runs is asked of the tool itself. A run that fails for a moment is tried
// again, and a tool that failed every try is asked anew the next time: a fork refused on a loaded
// machine must not refuse every sandboxed terminal for the life of the agent.
TEST(ShellLaunchTest, ASandboxToolThatFailsForAMomentIsAskedAgain) {
  const fs::path folder = fs::temp_directory_path() / ("qv-probe-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  // A stand-in tool that fails until its count of runs reaches the number in `fails`.
  const fs::path tool = folder / "tool";
  const fs::path fails = folder / "fails";
  const fs::path runs = folder / "runs";
  {
    std::ofstream script(tool);
    script << "#!/bin/sh\necho run >> '" << runs.string() << "'\n"
           << "[ \"$(wc -l < '" << runs.string() << "')\" -gt \"$(cat '" << fails.string() << "')\" ]\n";
  }
  fs::permissions(tool, fs::perms::owner_all);
  const auto runCount = [&] {
    std::ifstream in(runs);
    return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
  };
  std::ofstream(fails) << 5;
  EXPECT_FALSE(SandboxProfile::isAvailable(tool.string()));
  EXPECT_EQ(runCount(), 3);
  // Two more failures, then it runs: the next question finds that out.
  EXPECT_TRUE(SandboxProfile::isAvailable(tool.string()));
  EXPECT_EQ(runCount(), 6);
  // Once it ran, it is not run again.
  EXPECT_TRUE(SandboxProfile::isAvailable(tool.string()));
  EXPECT_EQ(runCount(), 6);
  EXPECT_FALSE(SandboxProfile::isAvailable((folder / "missing").string()));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace qv::terminal
