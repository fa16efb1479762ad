// The one place where the agent's request services are built and registered, in the order devices
// depend on. Wiring one more service is a few lines in registerRequestServices().
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Concurrency/TaskHandle.h"
#include "Velmoran/app/AgentComposition.h"
#include "Velmoran/app/OwnerQuestions.h"

namespace qv::agent {
class AgentService;
}

namespace qv::app {

class ActiveWorkPort;
class WorkspaceListingPort;

// What a service's construction may use besides the composition: the executor and the few agent
// operations that services call back into (each holds the agent weakly and does nothing once it is gone).
struct ServiceWiring {
  concurrency::Executor executor;
  const AgentComposition& composition;
  // A device said it is leaving: it unpaired itself.
  std::function<concurrency::Async<void>(domain::DeviceID)> deviceLeft;
  // A device joined through a delegation another device gave it.
  std::function<concurrency::Async<void>(domain::DeviceID, std::string)> deviceAnnounced;

  // Keeps a step (and what it holds) for the agent's stop, which runs the steps once its sessions are closed.
  std::function<void(std::function<void()>)> keepForStop = [](std::function<void()>) {};

  // Keeps work the stop waits for once terminal sessions are handed off or closed.
  std::function<void(std::function<concurrency::Async<void>()>)> keepForLastStop =
      [](std::function<concurrency::Async<void>()>) {};

  // The git service's probe found this version (major, minor and patch joined by dots), or none.
  std::function<concurrency::Async<void>(std::optional<std::string>)> gitProbed = nullptr;
  // Takes a step begun in its place whose end the start awaits later, once the terminals the session
  // holder kept are adopted. Without it the registration awaits the step where it begins.
  std::function<void(concurrency::TaskHandle)> finishAfterAdoption = nullptr;

  // The owner's answers about managed processes.
  OwnerQuestions ownerQuestions{};
  // A recent event whose log line stays private.
  std::function<concurrency::Async<void>(std::string)> notePrivately = nullptr;
  // The managed processes exist: the agent counts their live ones as work from now on.
  std::function<concurrency::Async<void>(std::shared_ptr<ActiveWorkPort>)> managedProcessesCounted = nullptr;
  // The workspace service is registered: the agent model lists the shared folders through it.
  std::function<void(std::shared_ptr<WorkspaceListingPort>)> workspacesListed = nullptr;
  // Something that counts as work changed: the agent counts again.
  std::function<concurrency::Async<void>()> refreshCounters = nullptr;

  void add(std::shared_ptr<agent::AgentService> service) const;
  void onStop(std::function<void()> step) const { keepForStop(std::move(step)); }
  void onLastStop(std::function<concurrency::Async<void>()> step) const { keepForLastStop(std::move(step)); }
};

// Registers every request service built so far; called once by the start before anything is published.
concurrency::Async<void> registerRequestServices(const ServiceWiring& wiring);

}  // namespace qv::app
