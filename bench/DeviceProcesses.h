// Devices as processes of their own for the memory benchmarks, so that only the agent's side is counted,
// and the resident memory of this process.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace qv::bench {

inline double residentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

#ifdef QV_DEVICE_SIMULATOR_TOOL
// The device-simulator tool with these arguments, its output dropped; -1 when it could not start.
inline pid_t startDeviceSimulator(std::vector<std::string> words) {
  std::string tool = QV_DEVICE_SIMULATOR_TOOL;
  std::vector<char*> argv{tool.data()};
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int failed = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? child : -1;
}

// The device processes a benchmark started, all stopped together (and at the latest on destruction).
class DeviceProcesses {
 public:
  ~DeviceProcesses() { stopAll(); }
  bool start(std::vector<std::string> words) {
    const pid_t child = startDeviceSimulator(std::move(words));
    if (child > 0) children_.push_back(child);
    return child > 0;
  }
  void stopAll() {
    for (pid_t child : children_) ::kill(child, SIGTERM);
    for (pid_t child : children_) ::waitpid(child, nullptr, 0);
    children_.clear();
  }

 private:
  std::vector<pid_t> children_;
};
#endif

}  // namespace qv::bench
