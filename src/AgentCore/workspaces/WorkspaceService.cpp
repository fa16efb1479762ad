// Listing under the state counter, one event per registry change, and the announcer's forwarding.
#include "AgentCore/workspaces/WorkspaceService.h"

#include "WireProtocol/WireCodec.h"
#include "core/Variant.h"

namespace qv::agent {

using concurrency::Async;

WorkspaceService::WorkspaceService(concurrency::Executor executor, std::shared_ptr<WorkspaceRegistry> registry,
                                   std::shared_ptr<concurrency::BlockingIOExecutor> blocking, security::WallClock now)
    : executor_(std::move(executor)),
      registry_(std::move(registry)),
      blocking_(std::move(blocking)),
      now_(std::move(now)) {}

WorkspaceService::~WorkspaceService() {
  if (observation_) observation_->cancel();
}

ServiceFailure WorkspaceService::serviceFailure(const domain::WorkspaceError& error) {
  namespace Case = domain::WorkspaceErrorCase;
  auto code = std::visit(qv::overloaded{
                             [](const Case::unknownWorkspace&) { return "UNKNOWN_WORKSPACE"; },
                             [](const Case::readOnly&) { return "READ_ONLY"; },
                             [](const Case::malformedPath&) { return "MALFORMED_PATH"; },
                             [](const Case::rootUnavailable&) { return "ROOT_UNAVAILABLE"; },
                             [](const Case::outsideWorkspace&) { return "OUTSIDE_WORKSPACE"; },
                         },
                         error);
  return ServiceFailure{code, "workspace", std::holds_alternative<Case::rootUnavailable>(error), std::nullopt};
}

std::string WorkspaceService::rootPathText(const std::filesystem::path& root) {
  auto text = root.string();
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

contracts::ListWorkspacesResponse WorkspaceService::listBlocking() const {
  contracts::ListWorkspacesResponse response;
  for (const auto& workspace : registry_->workspaces()) {
    auto availability = registry_->availability(workspace.id);
    const bool isAvailable =
        availability && std::holds_alternative<WorkspaceAvailabilityCase::available>(*availability);
    std::optional<std::string> rootPath;
    if (isAvailable) {
      if (auto root = registry_->root(workspace.id)) rootPath = rootPathText(root->url);
    }
    response.workspaces.push_back(contracts::toDTO(workspace, isAvailable, std::move(rootPath)));
  }
  std::lock_guard lock(mutex_);
  response.stateVersion = contracts::StateVersionDTO{stateValue_, now_()};
  return response;
}

Async<std::expected<contracts::ListWorkspacesResponse, domain::WorkspaceError>> WorkspaceService::listWorkspaces() {
  auto self = shared_from_this();
  auto job = [self] { return self->listBlocking(); };
  auto listed = co_await blocking_->run(std::move(job));
  if (!listed) {
    co_return std::unexpected(domain::WorkspaceErrorCase::rootUnavailable{domain::WorkspaceID{qv::Uuid::random()}});
  }
  co_return std::move(*listed);
}

Async<ServiceOutcome> WorkspaceService::handle(ServiceRequest request) {
  if (request.messageType != wire::MessageType::listWorkspaces) co_return ServiceOutcomeCase::unsupported{};
  auto listed = co_await listWorkspaces();
  if (!listed) co_return failureOutcome(serviceFailure(listed.error()));
  auto payload = wire::WireCodec().encode(*listed);
  if (!payload) co_return failureOutcome(ServiceFailure::internalError);
  co_return responseOutcome(std::move(*payload));
}

void WorkspaceService::startObserving() {
  std::lock_guard lock(mutex_);
  if (observation_) return;
  auto follow = [changes = registry_->changes(), weak = weak_from_this()](concurrency::CancelToken token) mutable
      -> Async<void> {
    for (;;) {
      auto change = co_await changes.next(token);
      // A change taken as observing stopped is not published: stopping counts from its call.
      if (!change || token.stop_requested()) co_return;
      auto self = weak.lock();
      if (!self) co_return;
      self->publishChange();
    }
  };
  observation_ = concurrency::spawn(executor_, std::move(follow));
}

void WorkspaceService::stopObserving() {
  std::map<std::uint64_t, Events::Continuation> ending;
  {
    std::lock_guard lock(mutex_);
    if (observation_) observation_->cancel();
    observation_.reset();
    ending.swap(observers_);
  }
  for (auto& [key, continuation] : ending) continuation.finish();
}

WorkspaceService::Events WorkspaceService::changeStream() {
  auto [events, continuation] = Events::makeStream(concurrency::BufferingPolicy::bufferingNewest(eventBuffer));
  std::uint64_t key = 0;
  {
    std::lock_guard lock(mutex_);
    key = nextObserver_++;
    observers_.emplace(key, continuation);
  }
  continuation.onTermination([weak = weak_from_this(), key](concurrency::StreamTermination) {
    if (auto self = weak.lock()) self->removeObserver(key);
  });
  return std::move(events);
}

void WorkspaceService::removeObserver(std::uint64_t key) {
  std::optional<Events::Continuation> removed;
  {
    std::lock_guard lock(mutex_);
    auto found = observers_.find(key);
    if (found == observers_.end()) return;
    removed.emplace(std::move(found->second));
    observers_.erase(found);
  }
  // The continuation goes outside the lock: dropping the last copy may run its termination hook.
}

void WorkspaceService::publishChange() {
  std::vector<Events::Continuation> receivers;
  contracts::WorkspacesChangedEvent event;
  {
    std::lock_guard lock(mutex_);
    ++stateValue_;
    event.stateVersion = contracts::StateVersionDTO{stateValue_, now_()};
    for (const auto& [key, continuation] : observers_) receivers.push_back(continuation);
  }
  for (const auto& continuation : receivers) continuation.yield(event);
}

// ---- Announcer -----------------------------------------------------------------------------------

WorkspaceAnnouncer::~WorkspaceAnnouncer() {
  std::lock_guard lock(mutex_);
  if (task_) task_->cancel();
}

void WorkspaceAnnouncer::start() {
  std::lock_guard lock(mutex_);
  if (task_) task_->cancel();
  auto forward = [events = service_->changeStream(), sessions = sessions_](concurrency::CancelToken token) mutable
      -> Async<void> {
    for (;;) {
      auto event = co_await events.next(token);
      if (!event || token.stop_requested()) co_return;
      auto payload = wire::WireCodec().encode(*event);
      if (!payload) continue;
      co_await sessions->broadcast(std::move(*payload), wire::MessageType::workspacesChanged);
    }
  };
  task_ = concurrency::spawn(executor_, std::move(forward));
}

void WorkspaceAnnouncer::stop() {
  std::lock_guard lock(mutex_);
  if (task_) task_->cancel();
  task_.reset();
}

}  // namespace qv::agent
