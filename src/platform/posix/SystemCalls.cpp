// The system call wrappers.
#include "platform/posix/SystemCalls.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <vector>

namespace qv::platform::posix {

namespace {

Result<void> check(int result, std::string_view call) {
  if (result != 0) return std::unexpected(lastError(call));
  return {};
}

}  // namespace

Result<UniqueFd> open(const std::filesystem::path& path, int flags, mode_t mode) {
  int descriptor;
  do {
    descriptor = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return std::unexpected(lastError("open"));
  return UniqueFd(descriptor);
}

Result<UniqueFd> openAt(int directory, const std::filesystem::path& path, int flags, mode_t mode) {
  int descriptor;
  do {
    descriptor = ::openat(directory, path.c_str(), flags | O_CLOEXEC, mode);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return std::unexpected(lastError("openat"));
  return UniqueFd(descriptor);
}

Result<Pipe> pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(lastError("pipe2"));
  return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

Result<UniqueFd> duplicate(int descriptor) {
  const int duplicated = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  if (duplicated < 0) return std::unexpected(lastError("fcntl(F_DUPFD_CLOEXEC)"));
  return UniqueFd(duplicated);
}

Result<UniqueFd> socket(int domain, int type, int protocol) {
  const int descriptor = ::socket(domain, type | SOCK_CLOEXEC, protocol);
  if (descriptor < 0) return std::unexpected(lastError("socket"));
  return UniqueFd(descriptor);
}

Result<void> bind(int socket, const sockaddr* address, socklen_t length) {
  return check(::bind(socket, address, length), "bind");
}

Result<void> listen(int socket, int backlog) { return check(::listen(socket, backlog), "listen"); }

Result<UniqueFd> accept(int socket) {
  for (;;) {
    const int accepted = ::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted >= 0) return UniqueFd(accepted);
    if (errno != EINTR) return std::unexpected(lastError("accept"));
  }
}

Result<void> connect(int socket, const sockaddr* address, socklen_t length) {
  // An interrupted connect goes on in the background; it is not started again.
  return check(::connect(socket, address, length), "connect");
}

Result<void> localAddress(int socket, sockaddr* address, socklen_t& length) {
  return check(::getsockname(socket, address, &length), "getsockname");
}

Result<void> setSocketOption(int socket, int level, int name, int value) {
  return check(::setsockopt(socket, level, name, &value, sizeof value), "setsockopt");
}

Result<std::size_t> receive(int socket, std::span<std::uint8_t> buffer, int flags) {
  for (;;) {
    const auto count = ::recv(socket, buffer.data(), buffer.size(), flags);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::unexpected(lastError("recv"));
  }
}

Result<std::size_t> receiveMessage(int socket, msghdr& message, int flags) {
  for (;;) {
    const auto count = ::recvmsg(socket, &message, flags);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::unexpected(lastError("recvmsg"));
  }
}

Result<std::size_t> sendMessage(int socket, const msghdr& message, int flags) {
  for (;;) {
    const auto count = ::sendmsg(socket, &message, flags);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::unexpected(lastError("sendmsg"));
  }
}

Result<ucred> peerCredentials(int socket) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return std::unexpected(lastError("getsockopt"));
  }
  return credentials;
}

Result<void> shutdown(int socket, int how) { return check(::shutdown(socket, how), "shutdown"); }

Result<UniqueFd> timerFd(clockid_t clock, int flags) {
  const int descriptor = ::timerfd_create(clock, flags | TFD_CLOEXEC);
  if (descriptor < 0) return std::unexpected(lastError("timerfd_create"));
  return UniqueFd(descriptor);
}

Result<void> armTimerOnce(int timer, std::chrono::nanoseconds after) {
  itimerspec deadline{};
  deadline.it_value.tv_sec = static_cast<time_t>(after.count() / 1'000'000'000);
  deadline.it_value.tv_nsec = static_cast<long>(after.count() % 1'000'000'000);
  return check(::timerfd_settime(timer, 0, &deadline, nullptr), "timerfd_settime");
}

Result<UniqueFd> eventFd(unsigned int initialValue, int flags) {
  const int descriptor = ::eventfd(initialValue, flags | EFD_CLOEXEC);
  if (descriptor < 0) return std::unexpected(lastError("eventfd"));
  return UniqueFd(descriptor);
}

Result<void> setNonBlocking(int descriptor) {
  int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0) return std::unexpected(lastError("fcntl"));
  if ((flags & O_NONBLOCK) != 0) return {};
  return check(::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK), "fcntl");
}

Result<void> setCloseOnExec(int descriptor, bool closes) {
  return check(::fcntl(descriptor, F_SETFD, closes ? FD_CLOEXEC : 0), "fcntl(F_SETFD)");
}

Result<int> poll(std::span<pollfd> watched, int timeoutMilliseconds) {
  const int ready = ::poll(watched.data(), watched.size(), timeoutMilliseconds);
  if (ready < 0) return std::unexpected(lastError("poll"));
  return ready;
}

Result<std::size_t> read(int descriptor, std::span<std::uint8_t> buffer) {
  for (;;) {
    auto count = ::read(descriptor, buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::unexpected(lastError("read"));
  }
}

Result<std::size_t> readAt(int descriptor, std::span<std::uint8_t> buffer, off_t offset) {
  for (;;) {
    auto count = ::pread(descriptor, buffer.data(), buffer.size(), offset);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::unexpected(lastError("pread"));
  }
}

Result<std::size_t> write(int descriptor, std::span<const std::uint8_t> bytes) {
  for (;;) {
    auto count = ::write(descriptor, bytes.data(), bytes.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::unexpected(lastError("write"));
  }
}

Result<std::string> readAll(int descriptor) {
  std::string contents;
  std::uint8_t buffer[65536];
  for (;;) {
    const std::size_t count = QV_TRY(read(descriptor, buffer));
    if (count == 0) return contents;
    contents.append(reinterpret_cast<const char*>(buffer), count);
  }
}

Result<void> writeAll(int descriptor, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::size_t count = QV_TRY(write(descriptor, bytes));
    if (count == 0) return std::unexpected(SystemError{EIO, "write"});
    bytes = bytes.subspan(count);
  }
  return {};
}

Result<void> writeAll(int descriptor, std::string_view text) {
  return writeAll(descriptor, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<std::string> readWholeFile(const std::filesystem::path& file) {
  auto descriptor = QV_TRY(open(file, O_RDONLY));
  return readAll(descriptor.get());
}

Result<FileStatus> fstat(int descriptor) {
  FileStatus status{};
  QV_TRY_VOID(check(::fstat(descriptor, &status), "fstat"));
  return status;
}

Result<FileStatus> stat(const std::filesystem::path& path) {
  FileStatus status{};
  QV_TRY_VOID(check(::stat(path.c_str(), &status), "stat"));
  return status;
}

Result<FileStatus> lstat(const std::filesystem::path& path) {
  FileStatus status{};
  QV_TRY_VOID(check(::lstat(path.c_str(), &status), "lstat"));
  return status;
}

Result<std::vector<DirectoryEntry>> listDirectory(const std::filesystem::path& folder) {
  auto descriptor = QV_TRY(open(folder, O_RDONLY | O_DIRECTORY));
  DIR* directory = ::fdopendir(descriptor.get());
  if (directory == nullptr) return std::unexpected(lastError("fdopendir"));
  // The stream owns the descriptor from here on.
  const int directoryDescriptor = descriptor.release();
  std::vector<DirectoryEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(directory);
    if (item == nullptr) break;
    const std::string_view name(item->d_name);
    if (name == "." || name == "..") continue;
    FileStatus status{};
    if (::fstatat(directoryDescriptor, item->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back(DirectoryEntry{std::string(name), status});
  }
  const auto failure = errno != 0 ? std::optional(lastError("readdir")) : std::nullopt;
  ::closedir(directory);
  if (failure) return std::unexpected(*failure);
  return entries;
}

Result<void> fsync(int descriptor) {
  return check(::fsync(descriptor), "fsync");
}

Result<void> fchmod(int descriptor, mode_t mode) {
  return check(::fchmod(descriptor, mode), "fchmod");
}

Result<void> chmod(const std::filesystem::path& path, mode_t mode) {
  return check(::chmod(path.c_str(), mode), "chmod");
}

Result<void> mkdir(const std::filesystem::path& path, mode_t mode) {
  return check(::mkdir(path.c_str(), mode), "mkdir");
}

Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  return check(::rename(from.c_str(), to.c_str()), "rename");
}

Result<void> link(const std::filesystem::path& existing, const std::filesystem::path& name) {
  return check(::link(existing.c_str(), name.c_str()), "link");
}

Result<void> unlink(const std::filesystem::path& path) {
  return check(::unlink(path.c_str()), "unlink");
}

Result<void> access(const std::filesystem::path& path, int mode) {
  return check(::access(path.c_str(), mode), "access");
}

Result<std::string> readLink(const std::filesystem::path& path) {
  // Grown until the target fits: readlink cuts it short without saying so.
  std::vector<char> buffer(256);
  for (;;) {
    auto length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0) return std::unexpected(lastError("readlink"));
    if (static_cast<std::size_t>(length) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(length));
    buffer.resize(buffer.size() * 2);
  }
}

Result<TemporaryFile> makeTemporaryFile(std::string pattern) {
  int descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (descriptor < 0) return std::unexpected(lastError("mkostemp"));
  return TemporaryFile{UniqueFd(descriptor), std::filesystem::path(std::move(pattern))};
}

pid_t processID() {
  return ::getpid();
}

uid_t userID() {
  return ::getuid();
}

namespace {

// The spawn attributes and file actions, destroyed however spawn() returns.
struct SpawnSettings {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSettings() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
};

// Every signal at its default and none blocked in the child, with `flags` added to the spawn flags.
void resetSignals(SpawnSettings& settings, short flags) {
  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  sigset_t emptyMask;
  sigemptyset(&emptyMask);
  posix_spawnattr_setflags(&settings.attributes, static_cast<short>(flags | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
  posix_spawnattr_setsigdefault(&settings.attributes, &defaults);
  posix_spawnattr_setsigmask(&settings.attributes, &emptyMask);
}

// posix_spawn takes `char* const[]` for historical reasons; it never writes through them.
void appendPointers(std::vector<char*>& pointers, const std::vector<std::string>& texts) {
  for (const auto& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
}

}  // namespace

Result<pid_t> spawn(const SpawnRequest& request) {
  SpawnSettings settings;
  auto failed = [](int error) { return std::unexpected(SystemError{error, "posix_spawn"}); };
  int error = 0;
  if (request.standardInput) {
    error = posix_spawn_file_actions_adddup2(&settings.actions, *request.standardInput, 0);
  } else {
    error = posix_spawn_file_actions_addopen(&settings.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (error == 0) error = posix_spawn_file_actions_adddup2(&settings.actions, request.standardOutput, 1);
  if (error == 0) error = posix_spawn_file_actions_adddup2(&settings.actions, request.standardError, 2);
  if (error == 0 && request.workingDirectory)
    error = posix_spawn_file_actions_addchdir_np(&settings.actions, request.workingDirectory->c_str());
  // A descriptor another thread has just made and not yet marked close-on-exec (or one made without
  // it) never reaches the child.
  if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&settings.actions, 3);
  if (error != 0) return failed(error);

  resetSignals(settings, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&settings.attributes, 0);

  std::vector<char*> arguments;
  appendPointers(arguments, request.arguments);
  arguments.push_back(nullptr);
  std::vector<char*> environment;
  appendPointers(environment, request.environment);
  environment.push_back(nullptr);

  pid_t process = 0;
  const auto start = request.searchesPath ? ::posix_spawnp : ::posix_spawn;
  error = start(&process, request.executable.c_str(), &settings.actions, &settings.attributes, arguments.data(),
                environment.data());
  if (error != 0) return failed(error);
  return process;
}

Result<pid_t> spawnDetached(const std::string& executable, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment) {
  SpawnSettings settings;
  int error = posix_spawn_file_actions_addopen(&settings.actions, 0, "/dev/null", O_RDONLY, 0);
  if (error == 0) error = posix_spawn_file_actions_addopen(&settings.actions, 1, "/dev/null", O_WRONLY, 0);
  if (error == 0) error = posix_spawn_file_actions_addopen(&settings.actions, 2, "/dev/null", O_WRONLY, 0);
  // Nothing the caller has open reaches the child, close-on-exec or not.
  if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&settings.actions, 3);
  if (error != 0) return std::unexpected(SystemError{error, "posix_spawn"});
  resetSignals(settings, POSIX_SPAWN_SETSID);
  std::vector<char*> argumentPointers;
  appendPointers(argumentPointers, arguments);
  argumentPointers.push_back(nullptr);
  std::vector<char*> environmentPointers;
  appendPointers(environmentPointers, environment);
  environmentPointers.push_back(nullptr);
  pid_t process = 0;
  error = ::posix_spawn(&process, executable.c_str(), &settings.actions, &settings.attributes, argumentPointers.data(),
                        environmentPointers.data());
  if (error != 0) return std::unexpected(SystemError{error, "posix_spawn"});
  return process;
}

Result<UniqueFd> pidfdOpen(pid_t process) {
  int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, process, 0));
  if (descriptor < 0) return std::unexpected(lastError("pidfd_open"));
  return UniqueFd(descriptor);
}

Result<void> pidfdSendSignal(int pidfd, int signal) {
  return check(static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0)), "pidfd_send_signal");
}

Result<bool> pidfdHasEnded(int pidfd) {
  pollfd watched{.fd = pidfd, .events = POLLIN, .revents = 0};
  auto ready = poll(std::span(&watched, 1), 0);
  if (!ready) return std::unexpected(ready.error());
  return *ready > 0;
}

Result<int> waitpid(pid_t process) {
  int status = 0;
  while (::waitpid(process, &status, 0) < 0)
    if (errno != EINTR) return std::unexpected(lastError("waitpid"));
  return status;
}

Result<std::optional<int>> waitpidIfEnded(pid_t process) {
  int status = 0;
  for (;;) {
    const pid_t reaped = ::waitpid(process, &status, WNOHANG);
    if (reaped > 0) return status;
    if (reaped == 0) return std::nullopt;
    if (errno != EINTR) return std::unexpected(lastError("waitpid"));
  }
}

Result<bool> hasEnded(pid_t process) {
  siginfo_t information{};
  if (::waitid(P_PID, static_cast<id_t>(process), &information, WEXITED | WNOWAIT | WNOHANG) != 0)
    return std::unexpected(lastError("waitid"));
  return information.si_pid == process;
}

Result<std::optional<siginfo_t>> exitWithoutReaping(int pidfd) {
#ifndef P_PIDFD
  constexpr idtype_t P_PIDFD = static_cast<idtype_t>(3);
#endif
  siginfo_t information{};
  for (;;) {
    if (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &information, WEXITED | WNOWAIT | WNOHANG) == 0) break;
    if (errno != EINTR) return std::unexpected(lastError("waitid"));
  }
  if (information.si_pid == 0) return std::nullopt;
  return information;
}

Result<void> killpg(pid_t group, int signal) {
  return check(::killpg(group, signal), "killpg");
}

Result<void> getRandom(std::span<std::uint8_t> buffer) {
  while (!buffer.empty()) {
    const ssize_t count = ::getrandom(buffer.data(), buffer.size(), 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(lastError("getrandom"));
    }
    buffer = buffer.subspan(static_cast<std::size_t>(count));
  }
  return {};
}

Result<std::int64_t> onlineProcessorCount() {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (count < 0) return std::unexpected(lastError("sysconf"));
  return count;
}

Result<void> nameCurrentThread(const std::string& name) {
  const int error = ::pthread_setname_np(::pthread_self(), name.c_str());
  if (error != 0) return std::unexpected(SystemError{error, "pthread_setname_np"});
  return {};
}

Result<SystemNames> uname() {
  SystemNames names{};
  QV_TRY_VOID(check(::uname(&names), "uname"));
  return names;
}

}  // namespace qv::platform::posix
