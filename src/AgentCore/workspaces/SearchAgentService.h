// The request service of the search domain: one search over one workspace or every shared one, run by
// the search engine once per workspace under one match limit, its matches and file counts streamed to
// the device as they come. A slow device holds the engine back instead of letting results pile up.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <variant>

#include "AgentCore/AgentService.h"
#include "AgentCore/workspaces/PathGuard.h"
#include "AgentCore/workspaces/SearchAnswerBudget.h"
#include "AgentCore/workspaces/WorkspaceRegistry.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "FileService/SearchEngine.h"
#include "contracts/SearchServicePort.h"

namespace qv::agent {

class SearchAgentService final : public AgentService,
                                 public contracts::SearchServicePort,
                                 public std::enable_shared_from_this<SearchAgentService> {
 public:
  // Items waiting for the device; when they are this many, the engine waits for room.
  static constexpr std::int64_t streamBuffer = 256;
  // The bytes of answers all searches of one session may hold waiting for the device.
  static constexpr std::int64_t sessionAnswerBytes = 1'048'576;

  // What ends a search early: a failure the device sees as it is, or one of the workspace or the engine.
  using Failure = std::variant<ServiceFailure, domain::WorkspaceError, domain::SearchError>;
  // Hands one item on: true when taken or when nobody listens any more, false while there is no room.
  using Offer = std::function<bool(const contracts::SearchProgressDTO&)>;

  // The composition root gives it its own "quorvantel.blocking-io" executor with 2 jobs at once.
  SearchAgentService(concurrency::Executor executor, std::shared_ptr<WorkspaceRegistry> registry,
                     std::shared_ptr<const PathGuard> guardian, std::shared_ptr<concurrency::BlockingIOExecutor> blocking,
                     std::shared_ptr<const files::FileSystemProbing> fileSystem, files::SearchEngine engine = {});

  wire::ServiceDomain domain() const override { return wire::ServiceDomain::search; }
  domain::CapabilitySet requiredCapability(wire::MessageType) const override { return domain::CapabilitySet::files; }
  concurrency::Async<ServiceOutcome> handle(ServiceRequest request) override;
  std::optional<AccessSubject> accessSubject(const ServiceRequest& request) const override;
  std::optional<AccessSubject> accessSubject(const ServiceRequest& request, const ServiceOutcome&) const override {
    return accessSubject(request);
  }

  ProgressStream search(contracts::SearchRequest request) override;

  // The search itself: items go to `offer`, which is asked again until it takes each one. Returns without
  // a last item when `token` is stopped.
  concurrency::Async<std::expected<void, Failure>> run(contracts::SearchRequest request, Offer offer,
                                                       concurrency::CancelToken token);

  // What the device sees of a failure: the search's own failures as they are, the others as the agent's
  // internal failure.
  static ServiceFailure wireFailure(const Failure& failure);

  // The answer bytes a session's searches hold now (for tests of the bound).
  std::int64_t heldAnswerBytes(const ConnectionID& connection);

 private:
  std::shared_ptr<SearchAnswerBudget> budgetOf(const ConnectionID& connection);

  concurrency::Executor executor_;
  std::shared_ptr<WorkspaceRegistry> registry_;
  std::shared_ptr<const PathGuard> guardian_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
  std::shared_ptr<const files::FileSystemProbing> fileSystem_;
  files::SearchEngine engine_;
  std::mutex budgetsLock_;
  std::unordered_map<ConnectionID, std::weak_ptr<SearchAnswerBudget>> budgets_;
};

}  // namespace qv::agent
