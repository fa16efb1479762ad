// The agent's real program run by a test, as a person runs it from a terminal.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/SystemCalls.h"

namespace qv::app {

// The text of a file under /proc, or "" once its process has gone: reading the file of a process that
// ended after it was opened fails (ESRCH), and a stream's buffer would throw that past its reader.
inline std::string procText(const std::filesystem::path& file) {
  auto opened = platform::posix::open(file, O_RDONLY | O_CLOEXEC);
  if (!opened) return {};
  auto text = platform::posix::readAll(opened->get());
  return text ? std::move(*text) : std::string();
}

inline bool exitedCleanly(std::optional<int> status) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// The agent's program with its standard input and output on pipes; what it prints is kept, line by line.
// `program` is the build's unless an installed one is named.
class AgentProgram {
 public:
  AgentProgram(const std::filesystem::path& home, std::vector<std::string> arguments,
               std::string program = QV_AGENT_PROGRAM) {
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

    std::vector<std::string> environment{"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                                         "XDG_CONFIG_HOME=" + (home / "config").string(),
                                         "XDG_CACHE_HOME=" + (home / "cache").string()};
    if (const char* path = std::getenv("PATH")) environment.push_back(std::string("PATH=") + path);
    // The sanitizers' settings of the test reach the program (and the holder it starts) too.
    // And so does the certificate authority of the tests' HTTPS stand-ins.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS", "SSL_CERT_FILE"}) {
      if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    }
    std::vector<std::string> argv{std::move(program)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    std::vector<char*> argp;
    for (auto& argument : argv) argp.push_back(argument.data());
    argp.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    if (spawned != 0) throw std::runtime_error("the agent's program did not start");
    input_ = input[1];
    output_ = output[0];
    reader_ = std::thread([this] { readOutput(); });
  }

  ~AgentProgram() {
    if (pid_ > 0 && !exitStatus_) {
      ::kill(pid_, SIGKILL);
      waitForExit(std::chrono::seconds(10));
    }
    if (input_ >= 0) ::close(input_);
    if (reader_.joinable()) reader_.join();
    ::close(output_);
  }

  void type(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // The first line printed so far (from line `from` on), or later within `limit`, that matches `pattern`;
  // its first group when it has one.
  std::optional<std::string> waitForLine(const std::string& pattern, std::chrono::milliseconds limit = std::chrono::seconds(60),
                                         std::size_t from = 0) {
    const std::regex expression(pattern);
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, limit, [&] {
      for (std::size_t index = from; index < lines_.size(); ++index) {
        const auto& line = lines_[index];
        std::smatch match;
        if (std::regex_search(line, match, expression)) {
          found = match.size() > 1 ? match[1].str() : match[0].str();
          return true;
        }
      }
      return ended_;
    });
    return found;
  }

  std::string printed() {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& line : lines_) text += line + "\n";
    return text;
  }

  // How many lines were printed so far.
  std::size_t lineCount() {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }

  void signal(int number) { ::kill(pid_, number); }
  pid_t pid() const { return pid_; }

  // The wait status once the program has ended within `limit`.
  std::optional<int> waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exitStatus_ && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exitStatus_ = status;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return exitStatus_;
  }

 private:
  void readOutput() {
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t count = ::read(output_, buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      std::lock_guard lock(mutex_);
      if (count <= 0) {
        if (!pending.empty()) lines_.push_back(pending);
        ended_ = true;
        changed_.notify_all();
        return;
      }
      pending.append(buffer, static_cast<std::size_t>(count));
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        lines_.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
      changed_.notify_all();
    }
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool ended_ = false;
  std::optional<int> exitStatus_;
};

// Ends, when the test ends, every session holder whose socket lies below `home`: a holder outlives the
// agents that started it, and with a shell to keep it would stay.
class HoldersBelow {
 public:
  explicit HoldersBelow(std::filesystem::path home) : home_(std::move(home)) {}
  HoldersBelow(const HoldersBelow&) = delete;
  HoldersBelow& operator=(const HoldersBelow&) = delete;
  ~HoldersBelow() {
    for (int attempt = 0; attempt < 50; ++attempt) {
      const auto running = find();
      if (running.empty()) return;
      for (const pid_t holder : running) ::kill(holder, attempt < 25 ? SIGTERM : SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  std::vector<pid_t> find() const {
    std::vector<pid_t> found;
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", failed)) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string line = procText(entry.path() / "cmdline");
      std::vector<std::string> arguments;
      for (std::size_t start = 0; start < line.size();) {
        const std::size_t end = line.find('\0', start);
        arguments.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
      }
      for (std::size_t index = 0; index + 1 < arguments.size(); ++index) {
        if (arguments[index] == "--session-holder" && arguments[index + 1].starts_with(home_.string())) {
          found.push_back(static_cast<pid_t>(std::stol(name)));
        }
      }
    }
    return found;
  }

 private:
  std::filesystem::path home_;
};

}  // namespace qv::app
