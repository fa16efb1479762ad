// The tool search list, the executable test and the version probe.
#include "AIService/ToolLocator.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "ChildProcess/ChildProcessPlan.h"
#include "core/Text.h"
#include "platform/posix/SystemCalls.h"

namespace qv::ai {

namespace posix = platform::posix;

namespace {

constexpr std::size_t versionOutputLimit = 4096;

std::optional<std::string_view> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

void addOnce(std::vector<std::string>& folders, std::string folder) {
  if (std::find(folders.begin(), folders.end(), folder) == folders.end())
    folders.push_back(std::move(folder));
}

// Reads the pipe to its end or the deadline, whichever comes first; true when the end came first.
bool readUntilEnd(int descriptor, std::chrono::steady_clock::time_point deadline, std::string& kept) {
  std::uint8_t buffer[4096];
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{descriptor, POLLIN, 0};
    auto ready = posix::poll(std::span(&watched, 1), static_cast<int>(left.count()) + 1);
    if (!ready) return true;  // a read error counts as the end of the output
    if (*ready == 0) continue;
    auto read = posix::read(descriptor, buffer);
    if (!read || *read == 0) return true;
    const auto room = versionOutputLimit - std::min(versionOutputLimit, kept.size());
    kept.append(reinterpret_cast<const char*>(buffer), std::min<std::size_t>(room, *read));
  }
}

std::optional<std::string> firstNonBlankLine(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    const auto first = line.find_first_not_of(" \t");
    if (first != std::string_view::npos) {
      const auto last = line.find_last_not_of(" \t");
      return std::string(line.substr(first, last - first + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> ToolLocator::searchList(std::optional<std::string_view> path,
                                                 std::string_view home) {
  std::vector<std::string> folders;
  if (path) {
    std::size_t start = 0;
    while (start <= path->size()) {
      auto end = path->find(':', start);
      if (end == std::string_view::npos) end = path->size();
      if (end > start) addOnce(folders, std::string(path->substr(start, end - start)));
      start = end + 1;
    }
  }
  for (const char* folder : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"})
    addOnce(folders, folder);
  for (const char* below : {"/.local/bin", "/.bun/bin", "/.cargo/bin", "/.grok/bin"})
    addOnce(folders, std::string(home) + below);
  return folders;
}

std::vector<std::string> ToolLocator::defaultSearchPaths() {
  return searchList(environmentValue("PATH"), environmentValue("HOME").value_or(""));
}

ToolLocator ToolLocator::standard() {
  return ToolLocator{defaultSearchPaths()};
}

bool ToolLocator::isExecutableFile(const std::string& path) {
  if (path.empty()) return false;
  auto status = posix::stat(path);
  if (!status || S_ISDIR(status->st_mode)) return false;
  return posix::access(path, X_OK).has_value();
}

std::optional<std::string> ToolLocator::locate(std::string_view command) const {
  if (command.find('/') != std::string_view::npos) {
    std::string path(command);
    if (isExecutableFile(path)) return path;
    return std::nullopt;
  }
  for (const auto& folder : searchPaths) {
    auto candidate = folder + "/" + std::string(command);
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> ToolLocator::version(const std::string& executable,
                                                const std::vector<std::string>& arguments,
                                                std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pipe = posix::pipe();
  if (!pipe) return std::nullopt;
  posix::SpawnRequest request;
  request.executable = executable;
  request.arguments.push_back(executable);
  request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
  for (const auto& [name, value] : childprocess::InheritedEnvironment::current())
    request.environment.push_back(name + "=" + value);
  request.standardOutput = pipe->write.get();
  request.standardError = pipe->write.get();
  auto child = posix::spawn(request);
  pipe->write.reset();
  if (!child) return std::nullopt;
  auto pidfd = posix::pidfdOpen(*child);

  std::string output;
  const bool ended = readUntilEnd(pipe->read.get(), deadline, output);
  pipe->read.reset();
  if (!ended) {
    // Only the probe itself: whatever it started is left alone.
    if (pidfd) (void)posix::pidfdSendSignal(pidfd->get(), SIGKILL);
    (void)posix::waitpid(*child);
    return std::nullopt;
  }
  if (auto done = posix::waitpidIfEnded(*child); !done || !done->has_value()) {
    // The output ended but the tool runs on: it is left to end by itself, and still reaped.
    std::thread([pid = *child] { (void)posix::waitpid(pid); }).detach();
  }
  return firstNonBlankLine(text::sanitizeUtf8(output));
}

}  // namespace qv::ai
