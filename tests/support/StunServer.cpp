// turnserver spawned with its output discarded and ended with SIGTERM.
#include "support/StunServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

extern char** environ;

namespace qv::test {

bool StunServer::installed() {
  return std::filesystem::exists("/usr/bin/turnserver");
}

StunServer::StunServer(const std::vector<std::string>& addresses, std::uint16_t port) : port_(port) {
  std::vector<std::string> arguments{"turnserver", "-c", "/dev/null", "--stun-only"};
  for (const auto& address : addresses) arguments.emplace_back("--listening-ip=").append(address);
  arguments.emplace_back("--listening-port=").append(std::to_string(port));
  for (const char* option : {"--no-cli", "--no-tls", "--no-dtls", "--log-file=stdout", "--simple-log"})
    arguments.emplace_back(option);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (::posix_spawnp(&pid_, "turnserver", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

StunServer::~StunServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace qv::test
