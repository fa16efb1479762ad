// Launch checks and the transient scope of managed processes.
#include "processes/ManagedLaunch.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/posix/SystemCalls.h"

namespace qv::processes {

namespace {

namespace Reason = domain::LaunchFailureReasonCase;
namespace fs = std::filesystem;

// Whether `path` is a file this user may run; none when nothing is there.
std::optional<bool> runnable(const fs::path& path) {
  std::error_code error;
  const auto status = fs::status(path, error);
  if (error || !fs::exists(status)) return std::nullopt;
  return fs::is_regular_file(status) && platform::posix::access(path, X_OK).has_value();
}

std::expected<std::string, domain::LaunchFailureReason> resolvedExecutable(
    const childprocess::ChildProcessPlan& plan, std::string_view searchPath) {
  if (plan.executable.find('/') != std::string::npos) {
    const fs::path path = fs::path(plan.workingDirectory) / plan.executable;
    auto found = runnable(path);
    if (!found) return std::unexpected(Reason::executableNotFound{});
    if (!*found) return std::unexpected(Reason::permissionDenied{});
    return path.lexically_normal().string();
  }
  // As the spawn's own search does: the first runnable file counts; one that is there but cannot be
  // run is refused only when no later one can.
  bool sawUnrunnable = false;
  std::size_t begin = 0;
  while (begin <= searchPath.size()) {
    auto end = searchPath.find(':', begin);
    if (end == std::string_view::npos) end = searchPath.size();
    const auto folder = searchPath.substr(begin, end - begin);
    begin = end + 1;
    if (folder.empty()) continue;
    const fs::path path = fs::path(folder) / plan.executable;
    auto found = runnable(path);
    if (found && *found) return path.string();
    if (found) sawUnrunnable = true;
  }
  if (sawUnrunnable) return std::unexpected(Reason::permissionDenied{});
  return std::unexpected(Reason::executableNotFound{});
}

}  // namespace

std::expected<childprocess::ChildProcessPlan, domain::LaunchFailureReason> managedLaunchPlan(
    childprocess::ChildProcessPlan plan, bool inTransientScope, std::string_view searchPath) {
  std::error_code error;
  if (plan.workingDirectory.empty() || !fs::is_directory(plan.workingDirectory, error))
    return std::unexpected(Reason::workingDirectoryUnavailable{});
  auto executable = resolvedExecutable(plan, searchPath);
  if (!executable) return std::unexpected(executable.error());
  if (!inTransientScope) return plan;
  std::vector<std::string> arguments{"--user", "--scope", "--quiet", "--collect", "--", *executable};
  arguments.insert(arguments.end(), plan.arguments.begin(), plan.arguments.end());
  plan.executable = std::string(transientScopeTool);
  plan.arguments = std::move(arguments);
  return plan;
}

bool userServiceManagerRuns() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  std::error_code error;
  return fs::exists(fs::path(runtime) / "systemd" / "private", error) &&
         platform::posix::access(std::string(transientScopeTool), X_OK).has_value();
}

}  // namespace qv::processes
