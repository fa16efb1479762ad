// Starting a requested tool in a new agent terminal and adopting it, the command line that starts or
// resumes a tool there, and resuming an archived session in the folder it ran in.
#include "AIService/sessions/AISessionsDetail.h"
#include "Concurrency/Sleep.h"
#include "TerminalService/TerminalSessions.h"

namespace qv::ai {

using concurrency::Async;
namespace ErrorCase = domain::AIServiceErrorCase;
using Started = std::expected<domain::AISession, domain::AIServiceError>;

namespace {

domain::AIServiceError systemError(std::int32_t code) {
  return ErrorCase::launchFailed{domain::LaunchFailureReasonCase::systemError{code}};
}

}  // namespace

Async<Started> AISessions::terminalStart(TerminalStart start) {
  const auto terminal = co_await setup_.opening->open(start.workspace, start.folder, start.command);
  if (!terminal) {
    registryLog().error("a terminal for %{public}s could not be opened", {platform::publicValue(start.tool.rawValue)});
    co_return std::unexpected(systemError(5));
  }
  const bool appeared = co_await setup_.opening->waitForForeground(*terminal, start.program, toolAppearance);
  if (!appeared) {
    co_await setup_.opening->close(*terminal);
    co_return std::unexpected(ErrorCase::toolNotAvailable{start.tool});
  }
  auto session = co_await adoptedFrom(*terminal);
  if (!session) {
    registryLog().error("%{public}s showed in its new terminal but was not recognised there", {platform::publicValue(start.tool.rawValue)});
    co_return std::unexpected(systemError(5));
  }
  if (start.notice) co_await session->appendNotice(std::move(*start.notice));
  const std::string task = typedTask(start.task);
  if (!task.empty()) {
    co_await untilReadyForTask(session);
    // A tool that left the terminal meanwhile would leave the task to the shell.
    const bool holdsForeground = co_await session->process()->isRunning();
    if (holdsForeground) {
      const bool typed = co_await setup_.opening->submit(task, *terminal);
      if (!typed) {
        registryLog().notice("session %{public}s: the tool never settled in its terminal, so its task was not typed",
                             {platform::publicValue(session->shortID())});
      }
    } else {
      registryLog().notice("session %{public}s: the tool left its terminal before its task was typed",
                           {platform::publicValue(session->shortID())});
    }
  }
  co_return co_await session->snapshot();
}

// Output alone does not tell that a new tool reads its terminal: one that first asks the terminal about
// itself may fall quiet until its questions time out, and what is typed meanwhile is lost. Its task waits
// until the session finds the tool waiting for input (or ended, or the time is up).
Async<void> AISessions::untilReadyForTask(std::shared_ptr<ToolSession> session) {
  const auto deadline = std::chrono::steady_clock::now() + setup_.taskReadiness;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto state = co_await session->state();
    if (domain::isAwaiting(state) || !domain::isLive(state)) co_return;
    co_await concurrency::sleepFor(taskReadinessPoll, {});
  }
}

Async<Started> AISessions::startOnStrand(domain::AIToolID tool, domain::WorkspaceID workspace, std::string task) {
  if (!setup_.opening) {
    // Locals, not temporaries: g++ 12 destroys temporaries made inside a co_await expression twice.
    std::string folder;
    std::optional<std::string> title, resumeKey;
    std::optional<domain::ProductNotice> notice;
    co_return co_await launchOnStrand(std::move(tool), std::move(workspace), std::move(task), std::move(folder),
                                      std::move(title), std::move(resumeKey), std::move(notice));
  }
  const std::string program = executable(tool, setup_.knownTools);
  TerminalStart start{std::move(tool), std::move(workspace), std::string(), {program}, program, std::nullopt,
                      std::move(task)};
  co_return co_await terminalStart(std::move(start));
}

std::optional<std::vector<std::string>> AISessions::terminalCommandNow(domain::AIToolID tool,
                                                                       std::optional<std::string> resumeKey) const {
  const auto known = std::find_if(setup_.knownTools.begin(), setup_.knownTools.end(),
                                  [&tool](const KnownTool& candidate) { return candidate.id == tool.rawValue; });
  if (known == setup_.knownTools.end()) return std::nullopt;
  std::vector<std::string> command{known->executable};
  if (!resumeKey) return command;
  const auto arguments = resumeArguments(tool, *resumeKey);
  if (arguments.empty()) return std::nullopt;
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

Async<std::optional<ArchivedSession>> AISessions::loadArchived(const domain::AISessionID& id) {
  if (!setup_.archive) co_return std::nullopt;
  auto archive = setup_.archive;
  auto load = [archive, uuid = id.rawValue] { return archive->session(uuid); };
  co_return co_await offload(std::move(load));
}

Async<Started> AISessions::resumeOnStrand(domain::AISessionID archived, std::string task) {
  auto record = co_await loadArchived(archived);
  if (!record) co_return std::unexpected(ErrorCase::sessionNotFound{archived});
  const domain::AIToolID tool{record->tool};
  const domain::WorkspaceID workspace{record->workspace};
  const std::string folder = co_await archivedFolderOnStrand(record->directory, workspace);
  domain::ProductNotice notice = domain::ProductNoticeCase::nothingToResume{};
  if (record->resumeKey) notice = domain::ProductNoticeCase::resumedSession{record->title};
  if (setup_.opening) {
    if (auto command = terminalCommandNow(tool, record->resumeKey)) {
      const std::string program = command->front();
      TerminalStart start{tool, workspace, folder, std::move(*command), program, notice, std::move(task)};
      co_return co_await terminalStart(std::move(start));
    }
  }
  co_return co_await launchOnStrand(tool, workspace, std::move(task), folder, record->title, record->resumeKey,
                                    std::move(notice));
}

Async<std::string> AISessions::archivedFolderOnStrand(std::optional<std::string> directory,
                                                      domain::WorkspaceID workspace) {
  if (!directory) co_return "";
  const auto location = co_await setup_.locator->location(workspace);
  if (!location) co_return "";
  std::string root = location->directory.string();
  if (!root.ends_with('/')) root += '/';
  if (!directory->starts_with(root)) co_return "";
  std::string relative = directory->substr(root.size());
  const auto inside = co_await setup_.locator->location(workspace, relative);
  if (!inside || !*inside) co_return "";
  co_return relative;
}

concurrency::Async<std::optional<std::vector<std::string>>> AISessions::terminalCommand(domain::AIToolID tool, std::optional<std::string> resumeKey) {
  return onStrand(&AISessions::terminalCommandNow, std::move(tool), std::move(resumeKey));
}

concurrency::Async<std::string> AISessions::archivedFolder(std::optional<std::string> directory, domain::WorkspaceID workspace) {
  return onStrand(&AISessions::archivedFolderOnStrand, std::move(directory), std::move(workspace));
}

}  // namespace qv::ai
