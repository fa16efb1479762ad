// scp and ssh over an sshd the benchmark starts on 127.0.0.1 with keys of its own: the anchors that the
// benchmarks of file movement and of echo latency over loopback QUIC compare against in the same run.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qv::bench {

inline int runProgram(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::uint16_t freeTcpPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

inline bool acceptsOnLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Whether a TCP socket listens on 127.0.0.1:`port`, told without connecting to it.
inline bool listensOnLoopback(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", static_cast<unsigned>(port));
  while (std::getline(table, line)) {
    // Local address, remote address, then the state: 0A is LISTEN.
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local == wanted && state == "0A") return true;
  }
  return false;
}

// User and system time of a process and of its reaped children.
inline double processCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> values;
  std::string value;
  while (fields >> value) values.push_back(value);
  // After the command: state is field 3, utime 14, stime 15, cutime 16, cstime 17.
  if (values.size() < 15) return 0;
  double ticks = 0;
  for (int index = 11; index <= 14; ++index) ticks += std::stod(values[static_cast<std::size_t>(index)]);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline double childrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct ScpMeasurement {
  double seconds = 0;
  double clientCpu = 0;  // the scp and ssh processes, seconds
  double serverCpu = 0;  // sshd and its session, seconds
};

// One sshd on a free loopback port, its keys and configuration in `dir`; stopped when it goes.
class LoopbackSshd {
 public:
  static std::optional<LoopbackSshd> start(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    if (!fs::exists("/usr/sbin/sshd") || !fs::exists("/usr/bin/scp")) return std::nullopt;
    LoopbackSshd daemon;
    daemon.clientKey_ = (dir / "client_key").string();
    const std::string hostKey = (dir / "host_key").string();
    runProgram({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", hostKey});
    runProgram({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", daemon.clientKey_});
    fs::copy_file(daemon.clientKey_ + ".pub", dir / "authorized_keys", fs::copy_options::overwrite_existing);
    daemon.port_ = freeTcpPort();
    {
      std::ofstream config(dir / "sshd_config");
      config
          << "Port " << daemon.port_ << "\nListenAddress 127.0.0.1\nHostKey " << hostKey
          << "\nAuthorizedKeysFile " << (dir / "authorized_keys").string()
          << "\nPermitRootLogin yes\nPasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\n"
             "StrictModes no\nPidFile "
          << (dir / "sshd.pid").string() << "\nSubsystem sftp /usr/lib/openssh/sftp-server\n";
    }
    std::error_code ignored;
    fs::create_directories("/run/sshd", ignored);
    std::vector<std::string> command{"/usr/sbin/sshd", "-D", "-e", "-f", (dir / "sshd_config").string()};
    std::vector<char*> argv;
    for (auto& argument : command) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawn(&daemon.pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
    for (int attempt = 0; attempt < 200 && !acceptsOnLoopback(daemon.port_); ++attempt)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return daemon;
  }

  LoopbackSshd(LoopbackSshd&& other) noexcept
      : pid_(std::exchange(other.pid_, 0)), port_(other.port_), clientKey_(std::move(other.clientKey_)) {}
  LoopbackSshd& operator=(LoopbackSshd&&) = delete;
  ~LoopbackSshd() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  // "user@127.0.0.1:<path>" for one side of a copy.
  static std::string remote(const std::filesystem::path& path) {
    const char* user = std::getenv("USER") ? std::getenv("USER") : "root";
    return std::string(user) + "@127.0.0.1:" + path.string();
  }

  // Copies `from` to `to` (either may be remote()); none when scp fails.
  std::optional<ScpMeasurement> copy(const std::string& from, const std::string& to) const {
    const double clientBefore = childrenCpuSeconds();
    const double serverBefore = processCpuSeconds(pid_);
    const auto started = std::chrono::steady_clock::now();
    const int status = runProgram({"/usr/bin/scp", "-q", "-P", std::to_string(port_), "-i", clientKey_, "-o",
                                   "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
                                   "BatchMode=yes", "-o", "LogLevel=ERROR", from, to});
    ScpMeasurement measurement;
    measurement.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    measurement.clientCpu = childrenCpuSeconds() - clientBefore;
    // The session process accounts to sshd once sshd has reaped it.
    const std::string children =
        "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children";
    for (int attempt = 0; attempt < 200; ++attempt) {
      std::ifstream list(children);
      std::string pid;
      if (!(list >> pid)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    measurement.serverCpu = processCpuSeconds(pid_) - serverBefore;
    if (status != 0) return std::nullopt;
    return measurement;
  }

  // An ssh client forwarding 127.0.0.1:`local` through this sshd to 127.0.0.1:`remote` (ssh -L), once it
  // listens; its pid, which the caller ends, or -1 when it did not come up.
  pid_t forwardLocalPort(std::uint16_t local, std::uint16_t remote) const {
    const char* user = std::getenv("USER") ? std::getenv("USER") : "root";
    std::vector<std::string> command{"/usr/bin/ssh", "-N", "-p", std::to_string(port_), "-i", clientKey_, "-o",
                                     "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
                                     "BatchMode=yes", "-o", "LogLevel=ERROR", "-o", "ExitOnForwardFailure=yes", "-L",
                                     "127.0.0.1:" + std::to_string(local) + ":127.0.0.1:" + std::to_string(remote),
                                     std::string(user) + "@127.0.0.1"};
    std::vector<char*> argv;
    for (auto& argument : command) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    for (int attempt = 0; attempt < 400; ++attempt) {
      if (listensOnLoopback(local)) return pid;
      if (waitpid(pid, nullptr, WNOHANG) == pid) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return -1;
  }

  // Seconds for `count` round trips of one byte through ssh to `cat` on this sshd and back, timed after
  // a first byte has made the connection; none when the session fails.
  std::optional<double> catEchoSeconds(int count) const {
    int toCat[2];
    int fromCat[2];
    if (::pipe(toCat) != 0) return std::nullopt;
    if (::pipe(fromCat) != 0) {
      ::close(toCat[0]);
      ::close(toCat[1]);
      return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toCat[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromCat[1], STDOUT_FILENO);
    for (const int fd : {toCat[0], toCat[1], fromCat[0], fromCat[1]})
      posix_spawn_file_actions_addclose(&actions, fd);
    const char* user = std::getenv("USER") ? std::getenv("USER") : "root";
    std::vector<std::string> command{"/usr/bin/ssh",
                                     "-T",
                                     "-p",
                                     std::to_string(port_),
                                     "-i",
                                     clientKey_,
                                     "-o",
                                     "StrictHostKeyChecking=no",
                                     "-o",
                                     "UserKnownHostsFile=/dev/null",
                                     "-o",
                                     "BatchMode=yes",
                                     "-o",
                                     "LogLevel=ERROR",
                                     std::string(user) + "@127.0.0.1",
                                     "cat"};
    std::vector<char*> argv;
    for (auto& argument : command) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(toCat[0]);
    ::close(fromCat[1]);
    const auto roundTrip = [&] {
      char byte = 'x';
      return ::write(toCat[1], &byte, 1) == 1 && ::read(fromCat[0], &byte, 1) == 1;
    };
    std::optional<double> seconds;
    if (spawned && roundTrip()) {
      const auto started = std::chrono::steady_clock::now();
      int done = 0;
      while (done < count && roundTrip()) ++done;
      if (done == count)
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    ::close(toCat[1]);
    ::close(fromCat[0]);
    if (spawned) waitpid(pid, nullptr, 0);
    return seconds;
  }

 private:
  LoopbackSshd() = default;
  pid_t pid_ = 0;
  std::uint16_t port_ = 0;
  std::string clientKey_;
};

}  // namespace qv::bench
