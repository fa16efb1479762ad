// The registry's own launch of a tool: under the live-session limit, with its adapter's plan, working
// folder and permission-bridge endpoint, in a pseudo-terminal or over pipes.
#include "AIService/SessionTitle.h"
#include "AIService/sessions/AISessionsDetail.h"
#include "TerminalService/TerminalSessions.h"
#include "core/Text.h"

namespace qv::ai {

using concurrency::Async;
namespace ErrorCase = domain::AIServiceErrorCase;
using Launched = std::expected<domain::AISession, domain::AIServiceError>;

namespace {

domain::AIServiceError launchFailed(domain::LaunchFailureReason reason) { return ErrorCase::launchFailed{std::move(reason)}; }

}  // namespace

Async<Launched> AISessions::launchOnStrand(domain::AIToolID tool, domain::WorkspaceID workspace, std::string task,
                                           std::string folder, std::optional<std::string> title,
                                           std::optional<std::string> resumeKey,
                                           std::optional<domain::ProductNotice> notice) {
  co_await pruneOnStrand();
  const auto live = co_await liveCountOnStrand(false);
  if (live >= setup_.limits.maxSessions) co_return std::unexpected(ErrorCase::tooManySessions{setup_.limits.maxSessions});

  auto adapter = setup_.registry->adapter(tool, false);
  auto detect = [adapter] { return adapter->detect(); };
  const auto detection = co_await offload(std::move(detect));
  if (!detection) co_return std::unexpected(ErrorCase::toolNotAvailable{tool});

  std::optional<terminal::TerminalWorkspaceLocation> location;
  if (folder.empty()) {
    location = co_await setup_.locator->location(workspace);
  } else if (auto inside = co_await setup_.locator->location(workspace, folder)) {
    location = std::move(*inside);
  }
  if (!location) co_return std::unexpected(launchFailed(domain::LaunchFailureReasonCase::workingDirectoryUnavailable{}));

  const domain::AISessionID id{qv::Uuid::random()};
  std::optional<PermissionEndpoint> endpoint;
  if (adapter->approvals() == ApprovalTransport::bridged && setup_.bridge) {
    std::weak_ptr<AISessions> weak = weak_from_this();
    auto answer = [weak, id](Bytes question) -> Async<std::optional<Bytes>> {
      auto self = weak.lock();
      if (!self) co_return std::nullopt;
      auto session = co_await self->toolSession(id);
      if (!session) co_return std::nullopt;
      co_return co_await session->ask(std::move(question));
    };
    auto registered = setup_.bridge->registerSession(id, std::move(answer));
    if (!registered) {
      registryLog().error("session %{public}s: the permission bridge refused it: %{public}s",
                          {platform::publicValue(id.rawValue.text().substr(0, 8)), platform::publicValue(registered.error())});
      co_return std::unexpected(launchFailed(domain::LaunchFailureReasonCase::systemError{5}));
    }
    endpoint = std::move(*registered);
  }

  const auto root = domain::WorkspacePath::root(workspace);
  const auto plan = adapter->launchPlan(root, task, endpoint, resumeKey);
  const std::string directory = location->directory.string();
  auto process = setup_.launcher.launch(generalExecutor(), plan, directory, workspace, location->displayName,
                                        setup_.environment);
  if (!process) {
    if (endpoint) setup_.bridge->unregisterSession(id);
    co_return std::unexpected(launchFailed(launchFailureReason(process.error())));
  }

  domain::AITool value{adapter->tool().id, adapter->tool().displayName, detection->version, adapter->capabilities()};
  ToolSession::Setup session;
  session.id = id;
  session.title = title ? *title : sessionTitle(task, adapter->tool());
  session.tool = std::move(value);
  session.workspace = workspace;
  session.launchDirectory = directory;
  session.adapter = adapter;
  session.process = std::move(*process);
  session.idle = setup_.idle;
  session.limits = setup_.sessionLimits;
  session.origin = domain::AISessionOriginCase::launched{};
  session.channel = plan.channel;
  session.startup = adapter->startup(root, task, resumeKey);
  session.launchedKey = resumeKey;
  session.transcriptSource = TranscriptSource::output;
  session.startedAt = now();
  session.awaitsFirstTask = text::trimSpacesAndNewlines(task).empty() && !resumeKey;
  session.clock = setup_.clock;
  session.onStateChange = stateObserver();
  session.home = setup_.home;
  auto launched = ToolSession::make(generalExecutor(), std::move(session));
  registerSession(launched);
  if (notice) co_await launched->appendNotice(std::move(*notice));
  co_await launched->start();
  co_return co_await launched->snapshot();
}

}  // namespace qv::ai
