// Starting, probing and stopping the loopback git servers.
#include "support/LoopbackServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

namespace qv::git::testing {

namespace {

void write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A port the kernel just handed out; the server binds it right after (a clash is retried).
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

std::string LoopbackServers::userName() {
  if (const passwd* entry = ::getpwuid(::getuid())) return entry->pw_name;
  return "root";
}

LoopbackServers::LoopbackServers(std::filesystem::path folder)
    : folder_(std::move(folder)), repositories_(folder_ / "repos") {
  std::filesystem::create_directories(repositories_);
}

LoopbackServers::~LoopbackServers() {
  for (auto& server : servers_) stop(server);
}

void LoopbackServers::stop(Server& server) {
  if (server.pid <= 0) return;
  ::kill(-server.pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int status = 0;
  while (::waitpid(server.pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-server.pid, SIGKILL);
      ::waitpid(server.pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Connection handlers left in the group go too.
  ::kill(-server.pid, SIGKILL);
  server.pid = -1;
}

bool LoopbackServers::launch(const std::string& name, const std::vector<std::string>& arguments,
                             const std::map<std::string, std::string>& extraEnvironment, int& port,
                             const std::function<void(int)>& configure) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
  for (const auto& [key, value] : extraEnvironment) environment.push_back(key + "=" + value);
  for (int attempt = 0; attempt < 5; ++attempt) {
    port = freePort();
    configure(port);
    std::vector<std::string> words;
    for (auto word : arguments) {
      if (const auto at = word.find("{port}"); at != std::string::npos) word.replace(at, 6, std::to_string(port));
      words.push_back(word);
    }
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = (folder_ / (name + ".log")).string();
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
      failure_ = name + ": cannot start " + words[0];
      return false;
    }
    Server server{pid, name};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (accepts(port)) {
        // Another test's server may hold the same port; ours then fails to bind and ends at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (::waitpid(pid, &status, WNOHANG) == 0) {
          servers_.push_back(server);
          return true;
        }
        exited = true;
        break;
      }
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!exited) stop(server);
    failure_ = name + " did not come up: " + read(log);
  }
  return false;
}

std::filesystem::path LoopbackServers::bareRepository(const std::string& name) const {
  auto path = repositories_ / (name + ".git");
  run("git init -q --bare " + quote(path.string()) + " && git -C " + quote(path.string()) +
      " config http.receivepack true");
  return path;
}

bool LoopbackServers::startDaemon() {
  return launch("git-daemon",
                {"/usr/bin/git", "daemon", "--reuseaddr", "--listen=127.0.0.1", "--port={port}",
                 "--base-path=" + repositories_.string(), "--export-all", "--enable=receive-pack",
                 "--informative-errors", repositories_.string()},
                {}, daemonPort_, [](int) {});
}

bool LoopbackServers::startHttp() {
  const auto configuration = folder_ / "lighttpd.conf";
  std::string users(httpUser);
  users.append(":").append(httpPassword).append("\n");
  write(folder_ / "users", users);
  std::filesystem::create_directories(folder_ / "www");
  auto configure = [&](int port) {
    const std::string backend = "/usr/lib/git-core/git-http-backend";
    const std::string environment = "setenv.add-environment = (\"GIT_PROJECT_ROOT\" => \"" + repositories_.string() +
                                    "\", \"GIT_HTTP_EXPORT_ALL\" => \"1\")\n";
    write(configuration,
          "server.modules = (\"mod_alias\", \"mod_setenv\", \"mod_auth\", \"mod_authn_file\", \"mod_cgi\")\n"
          "server.document-root = \"" + (folder_ / "www").string() + "\"\n"
          "server.bind = \"127.0.0.1\"\n"
          "server.port = " + std::to_string(port) + "\n"
          "server.errorlog = \"" + (folder_ / "lighttpd-error.log").string() + "\"\n"
          "auth.backend = \"plain\"\n"
          "auth.backend.plain.userfile = \"" + (folder_ / "users").string() + "\"\n"
          // The condition is "^/git" (not "^/git/"): the alias below must see the whole path.
          "$HTTP[\"url\"] =~ \"^/git\" {\n"
          "  alias.url = (\"/git\" => \"" + backend + "\")\n"
          "  cgi.assign = (\"\" => \"\")\n  " + environment +
          "}\n"
          "$HTTP[\"url\"] =~ \"^/auth\" {\n"
          "  alias.url = (\"/auth\" => \"" + backend + "\")\n"
          "  cgi.assign = (\"\" => \"\")\n  " + environment +
          "  auth.require = (\"\" => (\"method\" => \"basic\", \"realm\" => \"git\", \"require\" => \"valid-user\"))\n"
          "}\n");
  };
  return launch("lighttpd", {"/usr/sbin/lighttpd", "-D", "-f", configuration.string()}, {}, httpPort_, configure);
}

bool LoopbackServers::startSsh() {
  // sshd as root checks for its privilege-separation folder.
  if (::getuid() == 0) std::filesystem::create_directories("/run/sshd");
  const auto keys = folder_ / "ssh";
  std::filesystem::create_directories(keys);
  if (!run("ssh-keygen -q -t ed25519 -N '' -f " + quote((keys / "host").string()) + " && ssh-keygen -q -t ed25519 -N '' -f " +
           quote((keys / "client").string()) + " && ssh-keygen -q -t ed25519 -N '' -f " + quote((keys / "stranger").string()))) {
    failure_ = "ssh-keygen failed";
    return false;
  }
  std::filesystem::copy_file(keys / "client.pub", keys / "authorized_keys");
  const auto configuration = keys / "sshd_config";
  auto configure = [&](int port) {
    write(configuration, "Port " + std::to_string(port) +
                             "\nListenAddress 127.0.0.1\n"
                             "HostKey " + (keys / "host").string() + "\n"
                             "PidFile " + (keys / "sshd.pid").string() + "\n"
                             "AuthorizedKeysFile " + (keys / "authorized_keys").string() + "\n"
                             // Keys in a temporary folder fail the ownership and mode checks otherwise.
                             "StrictModes no\n"
                             "PubkeyAuthentication yes\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                             "UsePAM no\nPermitRootLogin prohibit-password\nAllowUsers " + userName() + "\n");
    write(keys / "known_hosts", "[127.0.0.1]:" + std::to_string(port) + " " + read(keys / "host.pub"));
  };
  return launch("sshd", {"/usr/sbin/sshd", "-D", "-e", "-f", configuration.string()}, {}, sshPort_, configure);
}

std::string LoopbackServers::daemonURL(const std::string& name) const {
  return "git://127.0.0.1:" + std::to_string(daemonPort_) + "/" + name + ".git";
}

std::string LoopbackServers::httpURL(const std::string& name) const {
  return "http://127.0.0.1:" + std::to_string(httpPort_) + "/git/" + name + ".git";
}

std::string LoopbackServers::authenticatedURL(const std::string& name, std::optional<std::string> userAndPassword) const {
  return "http://" + (userAndPassword ? *userAndPassword + "@" : std::string()) + "127.0.0.1:" +
         std::to_string(httpPort_) + "/auth/" + name + ".git";
}

std::string LoopbackServers::sshURL(const std::string& name) const {
  return "ssh://" + userName() + "@127.0.0.1:" + std::to_string(sshPort_) + (repositories_ / (name + ".git")).string();
}

std::string LoopbackServers::sshCommand(std::optional<std::filesystem::path> key) const {
  const auto keys = folder_ / "ssh";
  return "ssh -F /dev/null -o BatchMode=yes -o IdentitiesOnly=yes -o ConnectTimeout=15 -i " +
         quote(key.value_or(keys / "client").string()) + " -o UserKnownHostsFile=" +
         quote((keys / "known_hosts").string());
}

std::vector<pid_t> processesNaming(const std::string& marker) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (pid == ::getpid()) continue;
    std::string commandLine = read(entry.path() / "cmdline");
    if (commandLine.empty()) continue;  // a zombie, or gone
    for (auto& c : commandLine)
      if (c == '\0') c = ' ';
    if (commandLine.find(marker) != std::string::npos) found.push_back(pid);
  }
  return found;
}

}  // namespace qv::git::testing
