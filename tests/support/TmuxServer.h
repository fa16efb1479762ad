// A tmux server of the test's own, on a private socket, for tools started in a terminal outside the
// agent: the server daemonises, so what runs in it is no child of the test. The server and all it runs
// end with the value.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "AIService/records/TerminalHandoff.h"

namespace qv::test {

class TmuxServer {
 public:
  explicit TmuxServer(std::filesystem::path socket) : socket_(std::move(socket)) {}
  ~TmuxServer() { std::system((prefix() + " kill-server 2>/dev/null").c_str()); }
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  static bool installed() { return std::system("command -v tmux >/dev/null") == 0; }
  static constexpr const char* missing = "tmux is not installed (scripts/setup installs it)";

  // Runs the shell command line `command` in a new detached session (a 120 by 40 window) in `folder`,
  // with `variables` in its environment; true when tmux took it.
  bool start(const std::filesystem::path& folder, const std::string& command,
             const std::map<std::string, std::string>& variables = {}) const {
    std::string line = prefix() + " new-session -d -x 120 -y 40 -c " + ai::shellQuoted(folder.string());
    for (const auto& [name, value] : variables) line += " -e " + ai::shellQuoted(name + "=" + value);
    line += " " + ai::shellQuoted(command);
    return std::system(line.c_str()) == 0;
  }

 private:
  std::string prefix() const { return "tmux -S " + ai::shellQuoted(socket_.string()); }

  std::filesystem::path socket_;
};

}  // namespace qv::test
