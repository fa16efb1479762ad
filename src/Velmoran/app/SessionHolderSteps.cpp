// The session-holder steps of the agent's start and stop.
#include "Velmoran/app/SessionHolderSteps.h"

#include <sys/stat.h>

#include <asio/this_coro.hpp>

#include <thread>

#include "AgentCore/updates/AgentInstallation.h"
#include "Diagnostics/LogSubsystem.h"
#include "TerminalService/holder/HolderClient.h"
#include "TerminalService/holder/HolderLink.h"
#include "core/Variant.h"
#include "platform/logging/Logger.h"
#include "platform/posix/SystemCalls.h"

namespace qv::app {

using concurrency::Async;
namespace posix = platform::posix;

namespace {

const platform::Logger& lifecycleLog() {
  static const platform::Logger logger(std::string(diagnostics::LogSubsystem::agent), std::string(diagnostics::LogCategory::lifecycle));
  return logger;
}

// Read while the process starts, before an update can replace the file.
std::optional<std::string>& ownExecutable() {
  static std::optional<std::string> path;
  return path;
}

template <class Work>
auto offTheLoop(concurrency::Executor executor, Work work) -> Async<decltype(work())> {
  using Result = decltype(work());
  auto run = [work = std::move(work)](concurrency::Waiter<Result> waiter) mutable {
    std::thread([work = std::move(work), waiter = std::move(waiter)]() mutable { waiter.resume(work()); }).detach();
  };
  Result result = co_await concurrency::suspend<Result>(executor, std::move(run));
  co_return result;
}

}  // namespace

void SessionHolderStep::recordExecutable() {
  auto link = posix::readLink("/proc/self/exe");
  if (link && !link->empty()) ownExecutable() = *link;
}

std::optional<std::string> SessionHolderStep::executableAtStart() { return ownExecutable(); }

std::string SessionHolderStep::holderProgramBeside(const std::string& agentExecutable) {
  const auto beside = std::filesystem::path(agentExecutable).parent_path() / holderProgramName;
  auto status = posix::stat(beside.string());
  if (status && S_ISREG(status->st_mode) && posix::access(beside.string(), X_OK)) return beside.string();
  return agentExecutable;
}

std::vector<std::string> SessionHolderStep::holderProgramsOf(const agent::AgentInstallation& installation) {
  std::vector<std::string> programs;
  std::error_code unreadable;
  for (const auto& version : std::filesystem::directory_iterator(installation.versions(), unreadable)) {
    std::error_code failed;
    if (!version.is_directory(failed)) continue;
    programs.push_back(holderProgramBeside(agent::AgentInstallation::executable(version.path()).string()));
  }
  return programs;
}

std::string SessionHolderStep::buildText(const std::string& version) {
  if (version.empty()) return "";
  std::vector<std::string> parts;
  std::string part;
  for (char c : version) {
    if (c == '.') {
      parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  parts.push_back(part);
  while (parts.size() < 3) parts.push_back("0");
  return parts[0] + "." + parts[1] + "." + parts[2];
}

Async<SessionHolderStep::Reached> SessionHolderStep::reach(concurrency::Executor executor, std::filesystem::path holderDirectory,
                                                           std::string build) {
  std::error_code ignored;
  std::filesystem::create_directories(holderDirectory, ignored);
  (void)posix::chmod(holderDirectory, 0700);
  const std::string socket = terminal::SessionHolderPaths::socket(holderDirectory);
  const auto agent = executableAtStart();
  auto launch = terminal::HolderClient::Launch::make(agent ? std::optional(holderProgramBeside(*agent)) : std::nullopt, socket,
                                                     terminal::HolderClient::hasUserServiceManager(), agent);
  // An update starts the next version of an install while the holder the previous one started keeps the
  // sessions: the holder admits the agent `current` names when it connects, and the agent any version's
  // holder.
  std::vector<std::string> installHolders;
  if (const auto installation = agent ? agent::AgentInstallation::containing(*agent) : std::nullopt) {
    if (launch) launch->trustedAgentLink = installation->launchPath().string();
    installHolders = holderProgramsOf(*installation);
  }
  // Nobody to start: one look for a holder that is already there.
  const std::chrono::steady_clock::duration window = launch ? std::chrono::steady_clock::duration(startWindow) : std::chrono::steady_clock::duration::zero();
  const std::chrono::steady_clock::duration busy = launch ? std::chrono::steady_clock::duration(busyWindow) : std::chrono::steady_clock::duration::zero();
  auto connected = co_await terminal::HolderClient::connect(executor, socket, std::move(launch), std::move(build), window, busy,
                                                            std::move(installHolders));
  co_return connected;
}

Async<std::optional<std::int64_t>> SessionHolderStep::adopt(Reached connected, std::shared_ptr<terminal::TerminalSessions> terminals,
                                                            std::shared_ptr<diagnostics::DiagnosticRecording> diagnostics) {
  if (!connected) {
    lifecycleLog().error("session holder unavailable: %{public}s", {platform::publicValue(terminal::describe(connected.error()))});
    co_await diagnostics->record(terminal::HolderJournal::unavailable(connected.error(), SystemClock::shared().now()));
    co_return std::nullopt;
  }
  auto& [client, held] = *connected;
  auto event = terminal::HolderJournal::connected(held, SystemClock::shared().now());
  const std::int64_t adopted = co_await terminals->attachHolder(client, std::move(held));
  lifecycleLog().notice("session holder connected, adopted %ld session(s)", {platform::publicValue(std::to_string(adopted))});
  co_await diagnostics->record(std::move(event));
  co_return adopted;
}

Async<std::vector<terminal::PreviousHolder>> SessionHolderStep::refreshPrevious(concurrency::Executor executor,
                                                                                std::filesystem::path holderDirectory,
                                                                                std::vector<terminal::PreviousHolder> known) {
  auto search = [holderDirectory] { return terminal::PreviousHolders::standard(holderDirectory).find(); };
  auto found = co_await offTheLoop(executor, std::move(search));
  if (found != known) {
    for (const auto& holder : found) {
      lifecycleLog().notice("session holder of protocol %{public}ld keeps %{public}ld session(s)",
                            {platform::publicValue(std::to_string(holder.version)),
                             platform::publicValue(std::to_string(holder.sessions))});
    }
  }
  co_return found;
}

Async<std::vector<terminal::PreviousHolder>> HolderFolderPreviousHolders::find(std::vector<terminal::PreviousHolder> known) {
  auto executor = co_await asio::this_coro::executor;
  co_return co_await SessionHolderStep::refreshPrevious(executor, holderDirectory_, std::move(known));
}

Async<void> HolderFolderPreviousHolders::retire(std::vector<terminal::PreviousHolder> holders) {
  auto executor = co_await asio::this_coro::executor;
  auto retire = [directory = holderDirectory_, holders = std::move(holders)] {
    const auto search = terminal::PreviousHolders::standard(directory);
    // Results are not looked at: a holder that is gone or changed was skipped.
    for (const auto& holder : holders) (void)search.retire(holder);
    return true;
  };
  co_await offTheLoop(executor, std::move(retire));
}

}  // namespace qv::app
