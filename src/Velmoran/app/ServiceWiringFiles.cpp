// Wiring of the workspace, file and search services.
#include "AgentCore/SessionRegistry.h"
#include "AgentCore/files/FileService.h"
#include "AgentCore/journal/AccessJournal.h"
#include "AgentCore/workspaces/SearchAgentService.h"
#include "AgentCore/workspaces/WorkspaceService.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "Velmoran/app/ServiceWiringSteps.h"
#include "Velmoran/model/AgentModelPorts.h"

namespace qv::app {

namespace {

constexpr auto watchInterval = std::chrono::milliseconds(300);
constexpr std::int64_t fileJobs = 4;
constexpr std::int64_t searchJobs = 2;

// The shared folders as the workspace service lists them for devices.
class ServiceListing final : public WorkspaceListingPort {
 public:
  explicit ServiceListing(std::weak_ptr<agent::WorkspaceService> service) : service_(std::move(service)) {}
  concurrency::Async<std::optional<std::vector<contracts::WorkspaceDTO>>> listWorkspaces() override {
    auto service = service_.lock();
    if (!service) co_return std::nullopt;
    auto listed = co_await service->listWorkspaces();
    if (!listed) co_return std::nullopt;
    co_return std::move(listed->workspaces);
  }

 private:
  std::weak_ptr<agent::WorkspaceService> service_;
};

}  // namespace

void addWorkspace(const ServiceWiring& wiring) {
  const auto& c = wiring.composition;
  auto service = std::make_shared<agent::WorkspaceService>(wiring.executor, c.workspaces, c.storageWork, c.clock);
  service->startObserving();
  wiring.add(service);
  if (wiring.workspacesListed) wiring.workspacesListed(std::make_shared<ServiceListing>(service));
  auto announcer = std::make_shared<agent::WorkspaceAnnouncer>(wiring.executor, service, c.sessions);
  announcer->start();
  wiring.onStop([service, announcer] {
    announcer->stop();
    service->stopObserving();
  });
}

void addFiles(const ServiceWiring& wiring) {
  const auto& c = wiring.composition;
  agent::FileService::Parts parts;
  parts.executor = wiring.executor;
  parts.registry = c.workspaces;
  parts.guardian = c.pathGuard;
  parts.blocking = concurrency::BlockingIOExecutor::make(wiring.executor, "quorvantel.blocking-io", fileJobs);
  parts.now = c.clock;
  parts.systemFolders =
      std::make_shared<const files::SystemFolders>(files::SystemFolders::make(files::SystemFolders::Environment::current()));
  parts.watcher = files::DirectoryWatcher::make(wiring.executor, watchInterval);
  parts.journal = c.accessJournal;
  wiring.add(agent::FileService::make(std::move(parts)));
}

void addSearch(const ServiceWiring& wiring) {
  const auto& c = wiring.composition;
  auto blocking = concurrency::BlockingIOExecutor::make(wiring.executor, "quorvantel.blocking-io", searchJobs);
  wiring.add(std::make_shared<agent::SearchAgentService>(wiring.executor, c.workspaces, c.pathGuard, std::move(blocking),
                                                         std::make_shared<files::SystemFileSystem>()));
}

}  // namespace qv::app
