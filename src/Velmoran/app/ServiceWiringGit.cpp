// Wiring of the git service and the probe for the git version.
#include "AgentCore/git/GitAgentService.h"
#include "AgentCore/git/SSHConfigHostResolver.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "Velmoran/app/ServiceWiringSteps.h"

namespace qv::app {

namespace {

constexpr std::int64_t discoveryJobs = 2;

}  // namespace

// The probe's answer goes to the model once the service is registered.
concurrency::Async<void> addGit(const ServiceWiring& wiring) {
  const auto& c = wiring.composition;
  agent::GitAgentService::Parts parts;
  parts.registry = c.workspaces;
  parts.guardian = c.pathGuard;
  parts.blocking = concurrency::BlockingIOExecutor::make(wiring.executor, std::string(git::GitRunner::executorLabel),
                                                         git::GitRunner::executorSlots);
  parts.runner = git::GitRunner::make(parts.blocking);
  parts.discovery = git::RepositoryDiscovery(
      git::RepositoryDiscovery::Limits::standard(),
      concurrency::BlockingIOExecutor::make(wiring.executor, "quorvantel.blocking-io", discoveryJobs));
  parts.sshHosts =
      std::make_shared<agent::SSHConfigHostResolver>(childprocess::ToolRunner::make(wiring.executor));
  auto service = agent::GitAgentService::make(std::move(parts));
  wiring.add(service);
  // The probe runs a git process; nothing before the terminals' adoption waits for its answer.
  auto probing = [service, probed = wiring.gitProbed](concurrency::CancelToken) -> concurrency::Async<void> {
    auto version = co_await service->probe();
    std::optional<std::string> found;
    if (version) found = version->text();
    if (probed) co_await probed(std::move(found));
  };
  auto probe = concurrency::spawn(wiring.executor, std::move(probing));
  if (wiring.finishAfterAdoption) {
    wiring.finishAfterAdoption(std::move(probe));
    co_return;
  }
  co_await probe.join();
}

}  // namespace qv::app
