// The pseudo-terminal tool process and the launcher of both channels.
#include "AIService/ToolLauncher.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "AIService/ToolLocator.h"
#include "AIService/detail/TerminalToolOutput.h"
#include "ChildProcess/ChildProcessPlan.h"
#include "Concurrency/Sleep.h"
#include "TerminalService/PTYSession.h"
#include "TerminalService/ShellLaunch.h"
#include "platform/posix/SystemCalls.h"

namespace qv::ai {

using concurrency::Async;
using TerminalResult = std::expected<void, domain::TerminalError>;
namespace Error = domain::TerminalErrorCase;

namespace {

ToolSleep realSleep() {
  return [](std::chrono::microseconds span, concurrency::CancelToken token) { return concurrency::sleepFor(span, std::move(token)); };
}

// Why a tool cannot start from that folder with that executable, as the error number a spawn would give.
std::optional<std::string> resolved(const ProcessLaunchPlan& plan, const std::map<std::string, std::string>& environment) {
  const auto paths = ToolLauncher::searchPaths(environment);
  const ToolLocator locator{paths ? *paths : ToolLocator::defaultSearchPaths()};
  return locator.locate(plan.executable);
}

std::optional<domain::TerminalError> unusable(const ProcessLaunchPlan& plan, const std::string& folder,
                                              const std::optional<std::string>& executable) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return Error::ioFailure{ENOTDIR};
  if (executable) return std::nullopt;
  // Not found as an executable: a file that is there but may not be run is refused as such.
  const bool present = plan.executable.find('/') != std::string::npos && std::filesystem::exists(plan.executable, error);
  return Error::ioFailure{present ? EACCES : ENOENT};
}

std::int32_t errorNumber(const domain::LaunchFailureReason& reason) {
  namespace Reason = domain::LaunchFailureReasonCase;
  if (const auto* system = std::get_if<Reason::systemError>(&reason)) return system->code;
  if (std::holds_alternative<Reason::executableNotFound>(reason)) return ENOENT;
  if (std::holds_alternative<Reason::permissionDenied>(reason)) return EACCES;
  if (std::holds_alternative<Reason::workingDirectoryUnavailable>(reason)) return ENOTDIR;
  return EAGAIN;
}

}  // namespace

ToolProcess::ToolProcess(std::shared_ptr<terminal::PTYSession> session, ToolSleep sleep)
    : session_(std::move(session)), sleep_(sleep ? std::move(sleep) : realSleep()) {}

pid_t ToolProcess::processGroup() const {
  return session_->processID();
}

Async<bool> ToolProcess::isRunning() {
  return isRunningIn(session_);
}

Async<bool> ToolProcess::isRunningIn(std::shared_ptr<terminal::PTYSession> session) {
  const auto state = co_await session->state();
  co_return std::holds_alternative<domain::TerminalSessionStateCase::running>(state) && !session->isReaped();
}

Async<void> ToolProcess::start() {
  auto session = session_;
  co_await session->begin(nullptr);
}

Async<TerminalResult> ToolProcess::send(SessionInput input) {
  auto session = session_;
  auto sleep = sleep_;
  const auto first = co_await session->write(std::move(input.bytes));
  if (!first) co_return first;
  for (auto& step : input.then) {
    // A cut pause still writes the step.
    (void)co_await sleep(SessionInput::stepPause, {});
    const auto written = co_await session->write(std::move(step));
    if (!written) co_return written;
  }
  co_return TerminalResult();
}

std::shared_ptr<ToolOutput> ToolProcess::output(std::optional<std::uint64_t> from) {
  return std::make_shared<detail::TerminalToolOutput>(session_, from);
}

Async<Outcome> ToolProcess::stop(childprocess::ProcessTreeTerminator terminator) {
  auto session = session_;
  const pid_t group = session->processID();
  std::function<Async<bool>()> alive = [session]() { return isRunningIn(session); };
  std::function<void(int)> send = [session, group](int signal) {
    if (!session->isReaped() && group > 0) (void)platform::posix::killpg(group, signal);
  };
  const auto outcome = co_await terminator.terminate(SIGHUP, std::move(alive), std::move(send));
  co_await session->terminate(domain::TerminationReason::closedByUser);
  co_await session->close();
  co_return outcome;
}

Async<domain::TerminalSessionState> ToolProcess::exitState() {
  auto session = session_;
  co_return co_await session->state();
}

Async<std::optional<std::string>> ToolProcess::programTitle() {
  auto session = session_;
  co_return co_await session->reportedTitle();
}

std::optional<std::vector<std::string>> ToolLauncher::searchPaths(const std::map<std::string, std::string>& environment) {
  const auto path = environment.find("PATH");
  if (path == environment.end()) return std::nullopt;
  std::vector<std::string> folders;
  std::size_t start = 0;
  while (start <= path->second.size()) {
    auto end = path->second.find(':', start);
    if (end == std::string::npos) end = path->second.size();
    if (end > start) folders.push_back(path->second.substr(start, end - start));
    start = end + 1;
  }
  if (folders.empty()) return std::nullopt;
  for (auto& folder : ToolLocator::defaultSearchPaths()) folders.push_back(std::move(folder));
  return folders;
}

std::map<std::string, std::string> ToolLauncher::environmentFor(const ProcessLaunchPlan& plan,
                                                                const std::map<std::string, std::string>& environment) {
  auto merged = childprocess::InheritedEnvironment::filtered(environment);
  for (const auto& [name, value] : plan.environment) merged.insert_or_assign(name, value);
  return merged;
}

std::expected<std::shared_ptr<ToolRunning>, domain::TerminalError> ToolLauncher::launch(
    const concurrency::Executor& executor, const ProcessLaunchPlan& plan, const std::string& folder,
    const domain::WorkspaceID& workspace, const std::string& workspaceName,
    const std::map<std::string, std::string>& environment) const {
  if (plan.channel == ToolChannel::pipes) {
    auto process = launchChannel(executor, plan, folder, environment);
    if (!process) return std::unexpected(process.error());
    return std::shared_ptr<ToolRunning>(std::move(*process));
  }
  auto merged = environmentFor(plan, environment);
  // The terminal the tool draws on, whatever the agent itself was started from.
  if (!plan.environment.contains("TERM")) merged["TERM"] = "xterm-256color";
  const auto executable = resolved(plan, merged);
  if (auto refused = unusable(plan, folder, executable)) return std::unexpected(*refused);
  terminal::PTYConfiguration configuration;
  configuration.executable = *executable;
  configuration.arguments = {plan.executable};
  configuration.arguments.insert(configuration.arguments.end(), plan.arguments.begin(), plan.arguments.end());
  configuration.environment = merged;
  configuration.workingDirectory = folder;
  configuration.size = size;
  configuration.scrollbackBytes = scrollbackBytes;
  configuration.readBufferBytes = 65536;
  configuration.outputQueueDepth = 16;
  configuration.shellFamily = domain::ShellFamily::unknown;
  auto session = terminal::PTYSession::start(executor, domain::TerminalSessionID{qv::Uuid::random()}, workspace,
                                             workspaceName, configuration, [] { return qv::SystemClock::shared().now(); });
  if (!session) return std::unexpected(session.error());
  return std::shared_ptr<ToolRunning>(std::make_shared<ToolProcess>(std::move(*session), sleep));
}

std::expected<std::shared_ptr<ChannelProcess>, domain::TerminalError> ToolLauncher::launchChannel(
    const concurrency::Executor& executor, const ProcessLaunchPlan& plan, const std::string& folder,
    const std::map<std::string, std::string>& environment) const {
  const auto merged = environmentFor(plan, environment);
  const auto executable = resolved(plan, merged);
  if (auto refused = unusable(plan, folder, executable)) return std::unexpected(*refused);
  // The spawn lays the plan's environment over the agent's own (less the same variables); the merged one
  // is given whole, so that the environment handed in is the one the tool sees where both name a variable.
  childprocess::ChildProcessPlan spawned{*executable, plan.arguments, folder, merged};
  auto process = ChannelProcess::launch(executor, spawned, domain::TerminalSessionID{qv::Uuid::random()});
  if (!process) return std::unexpected(Error::ioFailure{errorNumber(process.error())});
  return std::move(*process);
}

}  // namespace qv::ai
