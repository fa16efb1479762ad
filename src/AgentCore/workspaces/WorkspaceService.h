// The request service of the workspace domain: the list of shared folders with their availability, root
// paths and access rules under a state version, and one numbered change event per registry change for
// the announcer and the agent's own model.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "AgentCore/AgentService.h"
#include "AgentCore/EventBroadcasting.h"
#include "AgentCore/workspaces/WorkspaceRegistry.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "Concurrency/TaskHandle.h"
#include "contracts/WorkspaceServicePort.h"
#include "SecurityKit/WallClock.h"

namespace qv::agent {

class WorkspaceService final : public AgentService,
                               public contracts::WorkspaceServicePort,
                               public std::enable_shared_from_this<WorkspaceService> {
 public:
  using Events = concurrency::AsyncStream<contracts::WorkspacesChangedEvent>;
  // Events a subscriber has not taken yet; each carries the whole news (a newer state version), so the
  // newest few are all a slow subscriber needs.
  static constexpr std::int64_t eventBuffer = 8;

  // The registry is reached on `blocking` (its storage is a file).
  WorkspaceService(concurrency::Executor executor, std::shared_ptr<WorkspaceRegistry> registry,
                   std::shared_ptr<concurrency::BlockingIOExecutor> blocking, security::WallClock now);
  ~WorkspaceService();

  wire::ServiceDomain domain() const override { return wire::ServiceDomain::workspace; }
  domain::CapabilitySet requiredCapability(wire::MessageType) const override { return {}; }
  concurrency::Async<ServiceOutcome> handle(ServiceRequest request) override;

  concurrency::Async<std::expected<contracts::ListWorkspacesResponse, domain::WorkspaceError>> listWorkspaces() override;
  Events workspaceChanges() override { return changeStream(); }

  // Follows the registry's changes; a second call changes nothing.
  void startObserving();
  // Stops following and ends every change stream.
  void stopObserving();
  // A new stream whose subscriber is in place when the call returns.
  Events changeStream();
  // Advances the state counter and sends one event to every subscriber.
  void publishChange();

  // The wire failure of a workspace failure: domain "workspace", only an unavailable root retryable.
  static ServiceFailure serviceFailure(const domain::WorkspaceError& error);
  // The root's plain path with one trailing "/" removed when it is longer than "/".
  static std::string rootPathText(const std::filesystem::path& root);

 private:
  void removeObserver(std::uint64_t key);
  contracts::ListWorkspacesResponse listBlocking() const;

  concurrency::Executor executor_;
  std::shared_ptr<WorkspaceRegistry> registry_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
  security::WallClock now_;
  mutable std::mutex mutex_;
  std::uint64_t stateValue_ = 1;
  std::map<std::uint64_t, Events::Continuation> observers_;
  std::uint64_t nextObserver_ = 0;
  std::optional<concurrency::TaskHandle> observation_;
};

// Broadcasts every change event of the workspace service to the live sessions as "workspaces changed".
class WorkspaceAnnouncer : public std::enable_shared_from_this<WorkspaceAnnouncer> {
 public:
  WorkspaceAnnouncer(concurrency::Executor executor, std::shared_ptr<WorkspaceService> service,
                     std::shared_ptr<EventBroadcasting> sessions)
      : executor_(std::move(executor)), service_(std::move(service)), sessions_(std::move(sessions)) {}
  ~WorkspaceAnnouncer();

  // Starts forwarding, replacing an earlier forwarding.
  void start();
  void stop();

 private:
  concurrency::Executor executor_;
  std::shared_ptr<WorkspaceService> service_;
  std::shared_ptr<EventBroadcasting> sessions_;
  std::mutex mutex_;
  std::optional<concurrency::TaskHandle> task_;
};

}  // namespace qv::agent
