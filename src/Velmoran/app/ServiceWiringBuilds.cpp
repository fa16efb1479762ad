// Wiring of build watching: the service over the composition's accounts, watchlists and tokens, its
// providers over one curl transport, build cards through the Live Activity pushes, and its request service.
#include "AgentCore/builds/BuildWatchAgentService.h"
#include "AgentCore/builds/BuildWatchService.h"
#include "AgentCore/notifications/NotificationAgentService.h"
#include "AgentCore/notifications/NotificationObjects.h"
#include "AgentCore/notifications/NotificationProducers.h"
#include "CICDKit/HTTPTransport.h"
#include "CICDKit/PipelineProviders.h"
#include "NotificationService/ActivityUpdates.h"
#include "NotificationService/PushRegistry.h"
#include "Velmoran/app/ReachabilityWiring.h"
#include "Velmoran/app/ServiceWiringSteps.h"

namespace qv::app {

namespace {

// A CI provider that does not answer within this long is tried again in the next cycle.
constexpr std::chrono::seconds providerIdleLimit{30};

// Build cards go to the tokens devices registered for them, at each device's push address.
agent::BuildWatchService::CardSender cardsThroughPushes(const AgentComposition& c) {
  auto recipients = c.notifications->recipients;
  auto address = [recipients](domain::DeviceID device) -> concurrency::Async<std::optional<notifications::PushRecipient>> {
    auto all = co_await recipients->loadedRecipients();
    auto found = std::ranges::find(all, device, &notifications::PushRecipient::device);
    if (found == all.end()) co_return std::nullopt;
    co_return *found;
  };
  auto updates = std::make_shared<const notifications::ActivityUpdates>(c.notifications->activities,
                                                                         c.reachability->pushSender(c.clock), address);
  return [updates](contracts::LiveActivityStateDTO state, qv::Uuid subject, qv::Timestamp at) -> concurrency::Async<void> {
    (void)co_await updates->publish(std::move(state), subject, at, std::nullopt);
  };
}

}  // namespace

concurrency::Async<void> addBuildWatch(const ServiceWiring& wiring, std::shared_ptr<agent::NotificationAgentService> notifications) {
  const auto& c = wiring.composition;
  auto transport = std::make_shared<cicd::CurlTransport>(wiring.executor, providerIdleLimit);
  auto now = [clock = c.clock] { return clock(); };
  auto factory = std::make_shared<cicd::NetworkProviderFactory>(transport, c.buildTokens, now, cicd::pipelineProviders());
  agent::BuildWatchService::Parts parts{c.buildWatchStorage, c.buildTokens,   c.buildWatchlist,
                                        c.buildRunWatchlist, std::move(factory), cardsThroughPushes(c),
                                        now,                 agent::publishingTo(notifications), c.buildPollPeriod};
  auto watch = agent::BuildWatchService::make(wiring.executor, std::move(parts));
  wiring.add(std::make_shared<agent::BuildWatchAgentService>(watch));
  co_await watch->start();
  // Polling ends with the last stop steps, once the terminals are handed off.
  wiring.onLastStop([watch]() -> concurrency::Async<void> {
    watch->stop();
    co_return;
  });
}

}  // namespace qv::app
