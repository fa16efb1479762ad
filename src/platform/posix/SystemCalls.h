// Thin wrappers over the system calls the agent makes: descriptors come back owned, failures come
// back as values, EINTR is retried where a retry is always right, and every descriptor opened here
// is close-on-exec so that no child inherits one by accident.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <time.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/SystemError.h"
#include "platform/posix/UniqueFd.h"

namespace qv::platform::posix {

using FileStatus = struct ::stat;
using SystemNames = struct ::utsname;

// --- Descriptors ---

Result<UniqueFd> open(const std::filesystem::path& path, int flags, mode_t mode = 0);
// `path` relative to the open folder `directory` (or absolute).
Result<UniqueFd> openAt(int directory, const std::filesystem::path& path, int flags, mode_t mode = 0);

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};
Result<Pipe> pipe();
// A second descriptor for what `descriptor` refers to, close-on-exec whatever the first one is.
Result<UniqueFd> duplicate(int descriptor);
// A socket, always close-on-exec; `type` may add SOCK_NONBLOCK.
Result<UniqueFd> socket(int domain, int type, int protocol);
Result<void> bind(int socket, const sockaddr* address, socklen_t length);
Result<void> listen(int socket, int backlog);
// The next connection waiting on a listening socket, close-on-exec.
Result<UniqueFd> accept(int socket);
Result<void> connect(int socket, const sockaddr* address, socklen_t length);
// The address a socket is bound to; `length` comes back as the address's size.
Result<void> localAddress(int socket, sockaddr* address, socklen_t& length);
// An integer socket option, such as TCP_NODELAY or SO_RCVBUF.
Result<void> setSocketOption(int socket, int level, int name, int value);
// One receive on a socket (flags such as MSG_DONTWAIT): the count received, 0 at the end of a stream.
Result<std::size_t> receive(int socket, std::span<std::uint8_t> buffer, int flags);
// One datagram or message with its control data; `message` comes back filled as recvmsg leaves it.
Result<std::size_t> receiveMessage(int socket, msghdr& message, int flags);
Result<std::size_t> sendMessage(int socket, const msghdr& message, int flags);
// The user, group and process of the other end of a connected Unix-domain socket, as of its connect.
Result<ucred> peerCredentials(int socket);
// Shuts a socket down in the directions of `how` (SHUT_RD, SHUT_WR, SHUT_RDWR).
Result<void> shutdown(int socket, int how);
// A timer descriptor on `clock` (CLOCK_BOOTTIME, ...), readable once it fired; `flags` may add TFD_NONBLOCK.
Result<UniqueFd> timerFd(clockid_t clock, int flags);
// Arms a timer descriptor to fire once, `after` from now.
Result<void> armTimerOnce(int timer, std::chrono::nanoseconds after);
// A counter descriptor for waking a thread that waits in poll; `flags` may add EFD_NONBLOCK.
Result<UniqueFd> eventFd(unsigned int initialValue, int flags);

Result<void> setNonBlocking(int descriptor);
// Whether a child started later inherits `descriptor`: only one that a child is told about should.
Result<void> setCloseOnExec(int descriptor, bool closes);
// Waits until one of `watched` is ready or `timeoutMilliseconds` have passed (-1: no limit): how many
// are ready, 0 after the time-out. EINTR comes back as an error, for the caller to wait again.
Result<int> poll(std::span<pollfd> watched, int timeoutMilliseconds);

// --- Reading and writing ---

// One read: the count read, 0 at the end. EAGAIN comes back as an error for the caller to wait on.
Result<std::size_t> read(int descriptor, std::span<std::uint8_t> buffer);
// One read at `offset`, leaving the file position alone: the count read, 0 past the end.
Result<std::size_t> readAt(int descriptor, std::span<std::uint8_t> buffer, off_t offset);
// One write: the count written, which may be short.
Result<std::size_t> write(int descriptor, std::span<const std::uint8_t> bytes);

// Everything up to the end of the file.
Result<std::string> readAll(int descriptor);
// All of `bytes`, over as many writes as it takes; a write that takes nothing fails with EIO.
Result<void> writeAll(int descriptor, std::span<const std::uint8_t> bytes);
Result<void> writeAll(int descriptor, std::string_view text);

Result<std::string> readWholeFile(const std::filesystem::path& file);

// --- Files and folders ---

Result<FileStatus> fstat(int descriptor);
// Follows symbolic links.
Result<FileStatus> stat(const std::filesystem::path& path);
// A symbolic link's own status.
Result<FileStatus> lstat(const std::filesystem::path& path);

struct DirectoryEntry {
  std::string name;
  // Of the entry itself: a symbolic link is not followed.
  FileStatus status;
};
// The entries of `folder` but "." and ".."; one that vanishes while it is listed is left out.
Result<std::vector<DirectoryEntry>> listDirectory(const std::filesystem::path& folder);
Result<void> fsync(int descriptor);
Result<void> fchmod(int descriptor, mode_t mode);
Result<void> chmod(const std::filesystem::path& path, mode_t mode);
Result<void> mkdir(const std::filesystem::path& path, mode_t mode);
Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to);
// A second name for `existing`; EEXIST when `name` is taken, never replacing it.
Result<void> link(const std::filesystem::path& existing, const std::filesystem::path& name);
Result<void> unlink(const std::filesystem::path& path);
// `mode` is a mask of R_OK, W_OK, X_OK or F_OK.
Result<void> access(const std::filesystem::path& path, int mode);
Result<std::string> readLink(const std::filesystem::path& path);

struct TemporaryFile {
  UniqueFd descriptor;
  std::filesystem::path path;
};
// A new file (0600) named after `pattern`, whose last six characters must be "XXXXXX".
Result<TemporaryFile> makeTemporaryFile(std::string pattern);

// --- Processes ---

pid_t processID();
uid_t userID();

struct SpawnRequest {
  // A path; with `searchesPath`, a name without a slash is looked up in PATH.
  std::string executable;
  // The whole argument vector, argument 0 included.
  std::vector<std::string> arguments;
  // The child's whole environment, "NAME=value" each.
  std::vector<std::string> environment;
  // None: the agent's own.
  std::optional<std::filesystem::path> workingDirectory;
  bool searchesPath = false;
  // Become the child's descriptors 0, 1 and 2; without a standard input it reads /dev/null.
  std::optional<int> standardInput;
  int standardOutput = -1;
  int standardError = -1;
};
// Starts a child in a process group of its own (its id is the group's), with every signal at its
// default and none blocked, whatever the agent ignores or blocks, and no descriptor above 2. No text
// may hold a NUL byte.
Result<pid_t> spawn(const SpawnRequest& request);

// Starts a child that leads a session of its own, away from the caller's terminal and process group,
// with /dev/null as its descriptors 0 to 2 and no other descriptor, every signal at its default.
Result<pid_t> spawnDetached(const std::string& executable, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment);

// A descriptor that becomes readable once `process` has ended (always close-on-exec).
Result<UniqueFd> pidfdOpen(pid_t process);
// Sends `signal` to the process behind `pidfd`, never to a later process that reuses its pid.
Result<void> pidfdSendSignal(int pidfd, int signal);
// Whether the process behind `pidfd` (any process, not only a child) has ended.
Result<bool> pidfdHasEnded(int pidfd);
// Waits for the child `process` to end and reaps it: its status word.
Result<int> waitpid(pid_t process);
// Reaps the child `process` only if it has ended: its status word, none while it runs.
Result<std::optional<int>> waitpidIfEnded(pid_t process);
// Whether the child `process` has ended, leaving it to be reaped.
Result<bool> hasEnded(pid_t process);
// The exit of the child behind `pidfd` without reaping it: none while it runs.
Result<std::optional<siginfo_t>> exitWithoutReaping(int pidfd);
// `signal` 0 only asks whether the group still has a member.
Result<void> killpg(pid_t group, int signal);

// --- The system ---

Result<SystemNames> uname();
// Fills all of `buffer` from the kernel's random source, waiting for it to be seeded.
Result<void> getRandom(std::span<std::uint8_t> buffer);
Result<std::int64_t> onlineProcessorCount();
// The calling thread's name as tools show it; at most 15 bytes (ERANGE otherwise).
Result<void> nameCurrentThread(const std::string& name);

}  // namespace qv::platform::posix
