// Wiring of the process service with the managed processes, of the local preview service, and the
// recovery of managed processes the previous run left running.
#include <unistd.h>

#include "AgentCore/notifications/NotificationProducers.h"
#include "AgentCore/preview/PreviewAgentService.h"
#include "AgentCore/processes/ProcessAgentService.h"
#include "AgentCore/processes/WorkspaceDirectories.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "PreviewService/HTTPProbe.h"
#include "PreviewService/ListeningSockets.h"
#include "PreviewService/LoopbackConnection.h"
#include "Velmoran/app/ServiceWiringSteps.h"
#include "Velmoran/model/AgentModelPorts.h"
#include "platform/processes/ProcessEnumerator.h"
#include "processes/ManagedLaunch.h"
#include "processes/OrphanRecovery.h"
#include "processes/ProcessObserver.h"
#include "processes/ProcessSampler.h"
#include "processes/ProcessSignaller.h"

namespace qv::app {

namespace {

constexpr std::int64_t samplerJobs = 2;
constexpr std::int64_t previewTunnelLimit = 32;

// A definition nobody can be asked about is refused.
struct RefusingConfirmation final : processes::ManagedDefinitionConfirming {
  concurrency::Async<bool> confirm(processes::ManagedDefinitionReview) override { co_return false; }
};

// The live managed processes, as the agent counts its work.
class RegistryActiveWork final : public ActiveWorkPort {
 public:
  explicit RegistryActiveWork(std::shared_ptr<processes::ManagedRegistry> registry) : registry_(std::move(registry)) {}
  concurrency::Async<std::int64_t> activeCount() override { return registry_->activeCount(); }

 private:
  std::shared_ptr<processes::ManagedRegistry> registry_;
};

// Every change of a managed process has the agent count its work again.
class ManagedProcessesChanged final : public processes::ManagedProcessObserving {
 public:
  explicit ManagedProcessesChanged(std::function<concurrency::Async<void>()> refresh) : refresh_(std::move(refresh)) {}
  concurrency::Async<void> managedProcessDidChange(domain::ManagedProcess) override {
    if (refresh_) co_await refresh_();
  }

 private:
  std::function<concurrency::Async<void>()> refresh_;
};

}  // namespace

// The process table, the managed processes and their request service. Managed processes outlive the
// agent, so nothing of them stops with it; where the user's service manager runs, each runs in a
// transient scope of its own. The registry's observers, in order: the service's fan-out, the agent's
// work count and the crash notifier.
concurrency::Async<std::shared_ptr<processes::ManagedRegistry>> addProcesses(
    const ServiceWiring& wiring, std::shared_ptr<const NotificationSlot> notifications) {
  const auto& c = wiring.composition;
  auto table = std::make_shared<const platform::ProcfsProcessEnumerator>();
  auto blocking = concurrency::BlockingIOExecutor::make(wiring.executor, "quorvantel.blocking-io", samplerJobs);
  auto sampler = processes::ProcessSampler::make(wiring.executor, table, blocking, c.clock);
  auto directories = std::make_shared<agent::WorkspaceDirectories>(c.workspaces, c.pathGuard, c.storageWork);
  std::shared_ptr<processes::ManagedDefinitionConfirming> confirmation = wiring.ownerQuestions.definitions;
  if (!confirmation) confirmation = std::make_shared<RefusingConfirmation>();
  auto registry = processes::ManagedRegistry::make(
      wiring.executor, {.storage = std::make_shared<processes::FileManagedProcessStorage>(
                            c.layout.managedProcesses()),
                        .directories = directories,
                        .confirmation = std::move(confirmation),
                        .blocking = c.storageWork,
                        .sleep = {},
                        .now = c.clock,
                        .inTransientScope = processes::userServiceManagerRuns()});
  agent::ProcessAgentService::Parts parts;
  parts.executor = wiring.executor;
  parts.sampler = sampler;
  parts.observer = processes::ProcessObserver::make(wiring.executor, sampler);
  parts.signaller = processes::ProcessSignaller::make(wiring.executor, sampler, c.clock);
  parts.registry = registry;
  parts.directories = directories;
  parts.auditLog = c.auditLog;
  parts.blocking = c.storageWork;
  // The notification rules of a removed process retire once notifications keep such rules.
  parts.removed = [](domain::ManagedProcessID) -> concurrency::Async<void> { co_return; };
  parts.now = c.clock;
  auto service = std::make_shared<agent::ProcessAgentService>(std::move(parts));
  wiring.add(service);
  std::vector<std::shared_ptr<processes::ManagedProcessObserving>> observers{
      service->stateBridge(), std::make_shared<ManagedProcessesChanged>(wiring.refreshCounters),
      std::make_shared<agent::ManagedProcessCrashNotifier>(publishingThrough(std::move(notifications)))};
  co_await registry->setObserver(std::make_shared<processes::ManagedProcessObservers>(std::move(observers)));
  if (wiring.managedProcessesCounted) co_await wiring.managedProcessesCounted(std::make_shared<RegistryActiveWork>(registry));
  co_return registry;
}

void addPreview(const ServiceWiring& wiring) {
  agent::PreviewAgentService::Parts parts;
  parts.executor = wiring.executor;
  parts.connector = preview::makeLoopbackConnector(wiring.executor);
  parts.sockets = std::make_shared<const preview::SystemListeningSockets>(::getpid());
  parts.prober = preview::HTTPProbe::make(wiring.executor, preview::makeLoopbackConnector(wiring.executor));
  parts.blocking = concurrency::BlockingIOExecutor::make(wiring.executor, "quorvantel.blocking-io", 1);
  parts.limit = previewTunnelLimit;
  wiring.add(std::make_shared<agent::PreviewAgentService>(std::move(parts)));
}

// Each managed process the previous run left running is put to the owner, one at a time, and the answer
// carried out before the next question.
concurrency::Async<void> recoverOrphans(const ServiceWiring& wiring, std::shared_ptr<processes::ManagedRegistry> registry) {
  auto recovery = processes::OrphanRecovery::make(wiring.executor, std::move(registry),
                                                  std::make_shared<const platform::ProcfsProcessEnumerator>(),
                                                  wiring.composition.storageWork);
  auto orphans = co_await recovery->findOrphans();
  for (auto& orphan : orphans) {
    auto choice = OrphanChoice::leave;
    if (wiring.ownerQuestions.orphans) choice = co_await wiring.ownerQuestions.orphans(orphan);
    const auto name = "\u201C" + orphan.name + "\u201D";
    if (choice == OrphanChoice::takeOver) {
      co_await recovery->adopt(std::move(orphan));
      if (wiring.notePrivately) co_await wiring.notePrivately(name + " was taken over");
    } else if (choice == OrphanChoice::terminate) {
      co_await recovery->terminate(std::move(orphan));
      if (wiring.notePrivately) co_await wiring.notePrivately(name + " was terminated");
    } else {
      co_await recovery->leave(std::move(orphan));
    }
  }
}

}  // namespace qv::app
