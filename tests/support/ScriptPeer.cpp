// Starting and ending the Python test peers.
#include "support/ScriptPeer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace qv::test {

std::filesystem::path testSourceFolder() {
  const char* dir = std::getenv("QV_SOURCE_DIR");
  if (dir == nullptr || *dir == '\0') throw std::runtime_error("QV_SOURCE_DIR is not set");
  return dir;
}

void runQuietly(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("failed: " + command);
}

ScriptPeer::ScriptPeer(const std::filesystem::path& script, const std::vector<std::string>& arguments) {
  int toChild[2], fromChild[2];
  if (::pipe2(toChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  const std::string path = script.string();
  std::vector<char*> argv{const_cast<char*>("python3"), const_cast<char*>(path.c_str())};
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  input_ = toChild[1];
  if (spawned != 0) {
    pid_ = -1;
    ::close(fromChild[0]);
    throw std::runtime_error("cannot start python3");
  }
  char c = 0;
  while (::read(fromChild[0], &c, 1) == 1 && c != '\n') greeting_.push_back(c);
  ::close(fromChild[0]);
}

ScriptPeer::~ScriptPeer() {
  if (input_ >= 0) ::close(input_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

}  // namespace qv::test
