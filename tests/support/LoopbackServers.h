// git servers on loopback for the sync tests: git daemon, git http-backend under lighttpd (an anonymous
// and a basic-auth path) and sshd with a throw-away key, each on an ephemeral port, serving the bare
// repositories of one folder, and stopped with their whole process group when the servers go.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::git::testing {

class LoopbackServers {
 public:
  // Serves the bare repositories under `folder`/repos; configuration, keys and logs live beside them.
  explicit LoopbackServers(std::filesystem::path folder);
  ~LoopbackServers();
  LoopbackServers(const LoopbackServers&) = delete;
  LoopbackServers& operator=(const LoopbackServers&) = delete;

  // Each returns false (with the reason in `failure()`) when its server would not come up.
  bool startDaemon();
  bool startHttp();
  bool startSsh();
  const std::string& failure() const { return failure_; }

  // A bare repository `name`.git under the served folder, owned by the servers' user, pushable over
  // every transport.
  std::filesystem::path bareRepository(const std::string& name) const;

  std::string daemonURL(const std::string& name) const;
  // The anonymous path, or the basic-auth path with the given credentials (none: no credentials).
  std::string httpURL(const std::string& name) const;
  std::string authenticatedURL(const std::string& name, std::optional<std::string> userAndPassword) const;
  std::string sshURL(const std::string& name) const;
  // GIT_SSH_COMMAND for the client key (or for `key` instead) and the server's known host key.
  std::string sshCommand(std::optional<std::filesystem::path> key = std::nullopt) const;

  static constexpr const char* httpUser = "ada";
  static constexpr const char* httpPassword = "loopback-secret";

  // The server's own user name (the ssh login).
  static std::string userName();

 private:
  struct Server {
    pid_t pid = -1;
    std::string name;
  };
  bool launch(const std::string& name, const std::vector<std::string>& arguments,
              const std::map<std::string, std::string>& extraEnvironment, int& port,
              const std::function<void(int)>& configure);
  void stop(Server& server);

  std::filesystem::path folder_;
  std::filesystem::path repositories_;
  std::vector<Server> servers_;
  int daemonPort_ = 0;
  int httpPort_ = 0;
  int sshPort_ = 0;
  std::string failure_;
};

// Every process whose command line names `marker` (used to prove that a cancelled run left none).
std::vector<pid_t> processesNaming(const std::string& marker);

}  // namespace qv::git::testing
