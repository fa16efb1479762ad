// The composition's AI sessions: the registry over the adapters, the agent's terminals (as the source of
// adoptable tools and the opener of tool terminals), the tools found running in them, the hand-off to a
// terminal window, the conversation records and the loopback permission bridge.
#include <unistd.h>

#include "AIService/AISessions.h"
#include "AIService/CustomToolStore.h"
#include "AIService/records/ConversationStores.h"
#include "AIService/readers/ConversationRecord.h"
#include "AgentCore/terminal/TerminalToolSource.h"
#include "AgentCore/workspaces/PathGuard.h"
#include "AgentCore/workspaces/WorkspaceFolderLocator.h"
#include "AgentCore/workspaces/WorkspaceTerminalLocator.h"
#include "ChildProcess/ChildProcessPlan.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "FileService/WorkspaceStorage.h"
#include "TerminalService/TerminalSessions.h"
#include "Velmoran/app/AgentCompositionSteps.h"
#include "Velmoran/app/SessionHolderSteps.h"
#include "Velmoran/model/AgentModelPorts.h"
#include "platform/image/ImageHelperCodec.h"
#include "platform/processes/ProcessInspector.h"

namespace qv::app {

namespace {

// The shared folder holding a tool's working folder, looked up off the io threads.
class RegistryWorkspaceFolders final : public ai::WorkspaceFolderLocating {
 public:
  RegistryWorkspaceFolders(std::shared_ptr<agent::WorkspaceRegistry> registry,
                           std::shared_ptr<concurrency::BlockingIOExecutor> blocking)
      : locator_(std::make_shared<agent::WorkspaceFolderLocator>(std::move(registry))), blocking_(std::move(blocking)) {}

  concurrency::Async<std::optional<ai::WorkspaceFolder>> folder(std::string directory) override {
    auto find = [locator = locator_, directory = std::move(directory)]() -> std::optional<ai::WorkspaceFolder> {
      auto found = locator->folder(directory);
      if (!found) return std::nullopt;
      return ai::WorkspaceFolder{found->workspace, found->folder};
    };
    auto found = co_await blocking_->run(std::move(find));
    if (!found) co_return std::nullopt;
    co_return *found;
  }

 private:
  std::shared_ptr<agent::WorkspaceFolderLocator> locator_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
};

// The registry as the agent model counts, ends and hands off its sessions.
class RegistryAISessions final : public AISessionsPort {
 public:
  explicit RegistryAISessions(std::shared_ptr<ai::AISessions> sessions) : sessions_(std::move(sessions)) {}
  concurrency::Async<std::int64_t> liveCount() override { return sessions_->liveCount(); }
  concurrency::Async<void> stopSessions(domain::WorkspaceID workspace) override { return sessions_->stopSessions(workspace); }
  concurrency::Async<bool> continueInTerminal(domain::AISessionID session) override {
    return sessions_->continueInTerminal(session);
  }
  concurrency::Async<std::vector<ai::TerminalHandoffOption>> handoffOptions() override {
    return sessions_->handoffOptions();
  }
  concurrency::AsyncStream<domain::AISessionEvent> events() override { return sessions_->stateEvents(); }

 private:
  std::shared_ptr<ai::AISessions> sessions_;
};

}  // namespace

std::shared_ptr<AISessionsPort> aiSessionsPort(std::shared_ptr<ai::AISessions> sessions) {
  return std::make_shared<RegistryAISessions>(std::move(sessions));
}

std::shared_ptr<const domain::ImageCodec> composeImageCodec(const CompositionInputs& inputs) {
  if (inputs.imageHelperProgram) return std::make_shared<const platform::ImageHelperCodec>(*inputs.imageHelperProgram);
  // Beside the executable read at start, before an update could replace it. Without one (a test that
  // names no helper) every image reads as unreadable.
  const auto agent = SessionHolderStep::executableAtStart();
  return std::make_shared<const platform::ImageHelperCodec>(agent ? platform::ImageHelperCodec::programBeside(*agent) : "");
}

std::shared_ptr<ai::AISessions> composeAISessions(const CompositionInputs& inputs, const AgentComposition& c) {
  const auto& executor = inputs.executor;
  auto inspector = std::make_shared<platform::ProcfsProcessInspector>();
  auto terminals = std::make_shared<agent::TerminalToolSource>(c.terminals);

  ai::TerminalConversationFinder::Setup finder;
  finder.inspector = inspector;
  finder.listing = inspector;
  finder.stores = ai::ConversationStores::known();
  finder.folders = std::make_shared<RegistryWorkspaceFolders>(c.workspaces, c.storageWork);
  finder.knownTools = ai::builtInKnownTools();
  finder.agent = static_cast<std::int32_t>(::getpid());
  finder.user = static_cast<std::uint32_t>(::geteuid());
  finder.executor = concurrency::BlockingIOExecutor::make(executor, "quorvantel.terminal-conversations", 1);
  finder.stopWaiting = std::chrono::seconds(5);

  ai::AISessions::Setup setup;
  setup.registry = c.aiAdapters;
  setup.locator = std::make_shared<agent::WorkspaceTerminalLocator>(
      c.workspaces, std::make_shared<agent::PathGuard>(std::make_shared<files::SystemFileSystem>()),
      std::make_shared<files::SystemFileSystem>(), c.storageWork);
  setup.launcher = ai::ToolLauncher{};
  setup.bridge = ai::PermissionBridge::make(executor, std::nullopt, c.layout.root);
  setup.limits = ai::AISessions::Limits{4, 20};
  setup.sessionLimits = ai::ToolSessionLimits{};
  setup.idle = domain::IdleDetector{std::chrono::seconds(20), std::chrono::seconds(2)};
  setup.archive = c.aiArchive;
  setup.adoptable = terminals;
  setup.terminals = std::make_shared<ai::TerminalConversationFinder>(std::move(finder));
  // Hand-off scripts go to a folder only the owner may enter, never a fixed name in the shared /tmp.
  setup.handoff = std::make_shared<ai::TerminalHandoffWriter>(ai::TerminalHandoffWriter::defaultDirectory(c.layout.root),
                                                              c.aiTerminalOpener);
  setup.opening = terminals;
  // The owner's own tools can be started and adopted too; one of a built-in id takes its place.
  setup.knownTools = ai::builtInKnownTools();
  if (c.aiCustomTools) {
    for (auto& tool : c.aiCustomTools->all()) {
      std::erase_if(setup.knownTools, [&tool](const ai::KnownTool& known) { return known.id == tool.id; });
      setup.knownTools.push_back(std::move(tool));
    }
  }
  setup.records = ai::ConversationRecords{ai::ConversationStores::known(), ai::conversationRecordFormats(), inspector,
                                          std::chrono::seconds(1)};
  setup.clock = std::shared_ptr<const qv::Clock>(&qv::SystemClock::shared(), [](const qv::Clock*) {});
  setup.blocking = concurrency::BlockingIOExecutor::make(executor, "quorvantel.ai-sessions", 2);
  setup.environment = childprocess::InheritedEnvironment::current();
  setup.home = inputs.environment("HOME").value_or("");
  return ai::AISessions::make(executor, std::move(setup));
}

}  // namespace qv::app
