// One search over the requested workspaces in order, with running sums across them and room-bounded
// delivery of its items.
#include "AgentCore/workspaces/SearchAgentService.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "AgentCore/journal/AccessSubjects.h"
#include "Concurrency/Sleep.h"
#include "Diagnostics/LogRedaction.h"
#include "Diagnostics/LogSubsystem.h"
#include "Concurrency/TaskHandle.h"
#include "WireProtocol/WireCodec.h"
#include "domain/DomainFailure.h"
#include "platform/logging/Logger.h"

namespace qv::agent {

using concurrency::Async;
using Progress = contracts::SearchProgressDTO;

namespace {

constexpr auto retryPause = std::chrono::milliseconds(2);

const ServiceFailure malformedPath{"MALFORMED_PATH", "search", false, std::nullopt};
const ServiceFailure startNotFound{"NOT_FOUND", "search", false, std::nullopt};

Progress countItem(Progress::Kind kind, std::int64_t count) { return Progress{kind, std::nullopt, count}; }

// The tallies of one workspace's run, shared with the engine's thread.
struct Counters {
  std::mutex lock;
  std::int64_t found = 0;
  std::int64_t scanned = 0;
  bool reachedLimit = false;
};

// What the blocking preparation of one workspace gives.
struct Prepared {
  bool skipped = false;
  std::optional<SearchAgentService::Failure> failure;
  std::optional<files::FileLocation> root;
  std::optional<files::FileLocation> start;
};

domain::DomainFailure domainFailure(const SearchAgentService::Failure& failure) {
  return std::visit(qv::overloaded{
                        [](const ServiceFailure& service) -> domain::DomainFailure {
                          if (service.code == "MALFORMED_PATH") {
                            return domain::DomainFailureCase::workspace{domain::WorkspaceErrorCase::malformedPath{}};
                          }
                          return domain::DomainFailureCase::file{domain::FileServiceErrorCase::notFound{}};
                        },
                        [](const domain::WorkspaceError& error) -> domain::DomainFailure {
                          return domain::DomainFailureCase::workspace{error};
                        },
                        [](const domain::SearchError& error) -> domain::DomainFailure {
                          return domain::DomainFailureCase::search{error};
                        },
                    },
                    failure);
}

// Blocking: the workspace's root opened, and the start folder checked.
Prepared prepareWorkspace(WorkspaceRegistry& registry, const PathGuard& guardian, const files::FileSystemProbing& fileSystem,
                          const domain::WorkspaceID& id, bool everywhere, const std::vector<std::string>& subpath) {
  auto root = registry.root(id);
  if (!root) {
    if (everywhere) return Prepared{true, {}, {}, {}};
    if (auto* error = std::get_if<domain::WorkspaceError>(&root.error())) return Prepared{false, *error, {}, {}};
    return Prepared{false, domain::WorkspaceError(domain::WorkspaceErrorCase::rootUnavailable{id}), {}, {}};
  }
  auto folder = files::RootFolder::open(root->url);
  if (!guardian.resolve("", *root, false) || !folder) {
    if (everywhere) return Prepared{true, {}, {}, {}};
    return Prepared{false, domain::WorkspaceError(domain::WorkspaceErrorCase::unknownWorkspace{id}), {}, {}};
  }
  Prepared prepared;
  prepared.root = files::FileLocation{*folder, {}};
  if (!subpath.empty()) {
    auto start = guardian.resolve(domain::joinedComponents(subpath), *root, false);
    if (!start) return Prepared{false, start.error(), {}, {}};
    if (!fileSystem.isDirectory(root->location(*start))) return Prepared{false, startNotFound, {}, {}};
    prepared.start = files::FileLocation{*folder, start->components};
  }
  return prepared;
}

const platform::Logger& searchLog() {
  static const platform::Logger logger(std::string(diagnostics::LogSubsystem::agent),
                                       std::string(diagnostics::LogCategory::search));
  return logger;
}

void logInterrupted(const SearchAgentService::Failure& failure) {
  std::string description;
  if (auto* service = std::get_if<ServiceFailure>(&failure)) {
    description = service->code;
  } else {
    description = diagnostics::LogRedaction::describe(domainFailure(failure));
  }
  searchLog().error("the search was interrupted: %{public}s %{private}s",
                    {platform::publicValue(description), platform::privateValue(description)});
}

}  // namespace

SearchAgentService::SearchAgentService(concurrency::Executor executor, std::shared_ptr<WorkspaceRegistry> registry,
                                       std::shared_ptr<const PathGuard> guardian,
                                       std::shared_ptr<concurrency::BlockingIOExecutor> blocking,
                                       std::shared_ptr<const files::FileSystemProbing> fileSystem,
                                       files::SearchEngine engine)
    : executor_(std::move(executor)),
      registry_(std::move(registry)),
      guardian_(std::move(guardian)),
      blocking_(std::move(blocking)),
      fileSystem_(std::move(fileSystem)),
      engine_(engine) {}

std::shared_ptr<SearchAnswerBudget> SearchAgentService::budgetOf(const ConnectionID& connection) {
  std::lock_guard lock(budgetsLock_);
  std::erase_if(budgets_, [](const auto& entry) { return entry.second.expired(); });
  if (auto found = budgets_.find(connection); found != budgets_.end()) {
    if (auto budget = found->second.lock()) return budget;
  }
  auto budget = std::make_shared<SearchAnswerBudget>(sessionAnswerBytes);
  budgets_[connection] = budget;
  return budget;
}

std::int64_t SearchAgentService::heldAnswerBytes(const ConnectionID& connection) {
  std::lock_guard lock(budgetsLock_);
  auto found = budgets_.find(connection);
  if (found == budgets_.end()) return 0;
  auto budget = found->second.lock();
  return budget ? budget->held() : 0;
}

ServiceFailure SearchAgentService::wireFailure(const Failure& failure) {
  if (auto* service = std::get_if<ServiceFailure>(&failure)) return *service;
  return ServiceFailure::internalError;
}

std::optional<AccessSubject> SearchAgentService::accessSubject(const ServiceRequest& request) const {
  return AccessSubjects::search(PeekedRequest{request.messageType, request.payload.span(), request.isBinary});
}

Async<ServiceOutcome> SearchAgentService::handle(ServiceRequest request) {
  if (request.messageType != wire::MessageType::search) co_return ServiceOutcomeCase::unsupported{};
  auto decoded = wire::WireCodec().decode<contracts::SearchRequest>(request.payload.span());
  if (!decoded) co_return failureOutcome(ServiceFailure::malformedMessage);

  auto [items, continuation] = ServiceItemStream::makeStream(concurrency::BufferingPolicy::bufferingOldest(streamBuffer));
  auto holdings = std::make_shared<SearchAnswerBudget::Holdings>(budgetOf(request.session.connection));
  auto holdingsLock = std::make_shared<std::mutex>();
  Offer offer = [continuation, holdings, holdingsLock, executor = executor_](const Progress& progress) {
    auto payload = wire::WireCodec().encode(progress);
    if (!payload) return true;  // an item that cannot be encoded is dropped
    const auto bytes = static_cast<std::int64_t>(payload->size());
    std::lock_guard lock(*holdingsLock);
    if (!holdings->reserve(bytes)) {
      // Over the session's budget: room comes back once the device has taken what this search holds (one
      // waiter at a time: a stream lets one producer wait for its drain).
      if (holdings->startsWaitingForDrain()) {
        auto waitForDrain = [continuation, holdings, holdingsLock](concurrency::CancelToken) -> Async<void> {
          co_await continuation.drained();
          std::lock_guard drainedLock(*holdingsLock);
          holdings->drained();
        };
        concurrency::spawn(executor, std::move(waitForDrain));
      }
      return false;
    }
    auto result = continuation.yield(ServiceStreamItem{std::move(*payload), false, wire::MessageType::searchProgress});
    if (const auto* enqueued = std::get_if<concurrency::yield_result::Enqueued>(&result)) {
      holdings->handedOn(bytes);
      // What the buffer holds now, this item included; the device's side took everything before it.
      holdings->taken(
          static_cast<std::size_t>(std::max<std::int64_t>(streamBuffer - enqueued->remaining, 0)));
      return true;
    }
    holdings->refused(bytes);
    return !std::holds_alternative<concurrency::yield_result::Dropped<ServiceStreamItem>>(result);
  };
  auto pump = [self = shared_from_this(), request = std::move(*decoded), offer,
               continuation](concurrency::CancelToken token) mutable -> Async<void> {
    auto ran = co_await self->run(std::move(request), offer, token);
    if (!ran) {
      logInterrupted(ran.error());
      continuation.finish(wireFailure(ran.error()));
    } else {
      continuation.finish();
    }
  };
  auto task = concurrency::spawn(executor_, std::move(pump));
  continuation.onTermination([task](concurrency::StreamTermination) { task.cancel(); });
  co_return ServiceOutcomeCase::stream{std::move(items)};
}

contracts::SearchServicePort::ProgressStream SearchAgentService::search(contracts::SearchRequest request) {
  auto [progress, continuation] = ProgressStream::makeStream(concurrency::BufferingPolicy::bufferingOldest(streamBuffer));
  Offer offer = [continuation](const Progress& item) {
    auto result = continuation.yield(item);
    return !std::holds_alternative<concurrency::yield_result::Dropped<Progress>>(result);
  };
  auto body = [self = shared_from_this(), request = std::move(request), offer,
               continuation](concurrency::CancelToken token) mutable -> Async<void> {
    auto ran = co_await self->run(std::move(request), offer, token);
    if (!ran) {
      continuation.finish(domainFailure(ran.error()));
    } else {
      continuation.finish();
    }
  };
  auto task = concurrency::spawn(executor_, std::move(body));
  continuation.onTermination([task](concurrency::StreamTermination) { task.cancel(); });
  return std::move(progress);
}

Async<std::expected<void, SearchAgentService::Failure>> SearchAgentService::run(contracts::SearchRequest request,
                                                                                 Offer offer,
                                                                                 concurrency::CancelToken token) {
  using Result = std::expected<void, Failure>;
  // The last item waits for room like every other; a stop ends the wait and the search with it.
  auto deliver = [&offer, &token](Progress item) -> Async<bool> {
    while (!offer(item)) {
      if (!co_await concurrency::sleepFor(retryPause, token)) co_return false;
    }
    co_return true;
  };

  const auto query = contracts::toDomain(request);
  const bool everywhere = !query.workspace;
  if (everywhere && !query.subpath.empty()) co_return std::unexpected(Failure(malformedPath));

  std::vector<domain::WorkspaceID> ids;
  if (everywhere) {
    auto listing = [registry = registry_] {
      std::vector<domain::WorkspaceID> found;
      for (const auto& workspace : registry->workspaces()) found.push_back(workspace.id);
      return found;
    };
    auto listed = co_await blocking_->run(std::move(listing), token);
    if (!listed) co_return Result();
    ids = std::move(*listed);
  } else {
    ids.push_back(*query.workspace);
  }
  if (ids.empty()) {
    co_await deliver(countItem(Progress::Kind::finished, 0));
    co_return Result();
  }

  std::int64_t totalFound = 0;
  std::int64_t totalScanned = 0;
  for (std::size_t index = 0; index < ids.size(); ++index) {
    if (token.stop_requested()) co_return Result();
    const auto id = ids[index];
    const bool isLast = index + 1 == ids.size();

    auto prepare = [registry = registry_, guardian = guardian_, fileSystem = fileSystem_, id, everywhere,
                    subpath = query.subpath] {
      return std::make_shared<const Prepared>(prepareWorkspace(*registry, *guardian, *fileSystem, id, everywhere, subpath));
    };
    auto preparing = co_await blocking_->run(std::move(prepare), token);
    if (!preparing) co_return Result();
    const auto prepared = *preparing;
    if (prepared->failure) co_return std::unexpected(*prepared->failure);
    if (prepared->skipped) {
      if (isLast) co_await deliver(countItem(Progress::Kind::finished, totalFound));
      if (isLast) co_return Result();
      continue;
    }

    auto counters = std::make_shared<Counters>();
    auto walk = [engine = engine_, query = query.limited(query.limit - totalFound), root = *prepared->root,
                 start = prepared->start, counters, offer, totalScanned,
                 id](concurrency::CancellationProbe cancelled) -> std::expected<void, domain::SearchError> {
      // Waits on this blocking thread for room: a slow device slows the walk instead of growing a queue.
      auto hand = [&](const Progress& item) {
        while (!offer(item)) {
          if (cancelled()) return;
          std::this_thread::sleep_for(retryPause);
        }
      };
      auto onProgress = [&](const domain::SearchProgress& progress) {
        if (auto* match = std::get_if<domain::SearchProgressCase::match>(&progress)) {
          {
            std::lock_guard lock(counters->lock);
            ++counters->found;
          }
          hand(contracts::toDTO(progress));
          (void)match;
        } else if (auto* scanned = std::get_if<domain::SearchProgressCase::scanned>(&progress)) {
          {
            std::lock_guard lock(counters->lock);
            counters->scanned = std::max(counters->scanned, scanned->files);
          }
          hand(countItem(Progress::Kind::scanned, totalScanned + scanned->files));
        } else if (std::holds_alternative<domain::SearchProgressCase::limitReached>(progress)) {
          std::lock_guard lock(counters->lock);
          counters->reachedLimit = true;
        } else if (auto* finished = std::get_if<domain::SearchProgressCase::finished>(&progress)) {
          std::lock_guard lock(counters->lock);
          counters->found = std::max(counters->found, finished->total);
        }
      };
      auto makePath = [id](const std::vector<std::string>& components) {
        return domain::WorkspacePath{id, components};
      };
      auto isCancelled = [&cancelled] { return cancelled(); };
      return engine.search(query, root, start, makePath, isCancelled, onProgress);
    };
    auto searched = co_await blocking_->runCancellable(std::move(walk), token);
    if (!searched) co_return Result();
    if (!*searched) co_return std::unexpected(Failure(searched->error()));
    if (token.stop_requested()) co_return Result();

    std::int64_t found = 0;
    std::int64_t scanned = 0;
    bool reachedLimit = false;
    {
      std::lock_guard lock(counters->lock);
      found = counters->found;
      scanned = counters->scanned;
      reachedLimit = counters->reachedLimit;
    }
    if (reachedLimit) {
      co_await deliver(countItem(Progress::Kind::limitReached, totalFound + found));
      co_return Result();
    }
    if (isLast) {
      co_await deliver(countItem(Progress::Kind::finished, totalFound + found));
      co_return Result();
    }
    totalFound += found;
    totalScanned += scanned;
  }
  co_return Result();
}

}  // namespace qv::agent
