// Request services in their registration order. A domain whose subsystem is not built yet keeps its
// place as a comment, so it is added where it belongs.
#include "Velmoran/app/ServiceWiring.h"

#include "AgentCore/AgentDiagnosticsExport.h"
#include "AgentCore/ControlAgentService.h"
#include "AgentCore/DelegationApprovalService.h"
#include "AgentCore/LatencyEchoResponder.h"
#include "AgentCore/terminal/TerminalAgentService.h"
#include "Velmoran/app/ActivityJournalFeed.h"

namespace qv::app {

namespace {

constexpr std::int64_t latencyEchoPerSecond = 20;

void addControl(const ServiceWiring& wiring) {
  const auto& c = wiring.composition;
  auto approvals = std::make_shared<agent::DelegationApprovalService>(c.trustStore, c.auditLog, c.clock,
                                                                      wiring.deviceAnnounced, c.storageWork);
  auto feed = std::make_shared<ActivityJournalFeed>(wiring.executor, c.activityJournal);
  auto diagnostics = agent::AgentDiagnosticsExport::over(c.diagnostics, c.diagnosticEnvironment);
  auto echo = agent::LatencyEchoResponder::make(wiring.executor, latencyEchoPerSecond, c.clock);
  wiring.add(std::make_shared<agent::ControlAgentService>(std::move(approvals), std::move(feed), wiring.deviceLeft,
                                                          std::move(diagnostics), std::move(echo), c.clock));
}

// No session waits for an answer until the terminal question notifier joins.
void addTerminal(const ServiceWiring& wiring) {
  auto awaiting = []() -> concurrency::Async<std::unordered_set<domain::TerminalSessionID>> {
    co_return std::unordered_set<domain::TerminalSessionID>{};
  };
  wiring.add(std::make_shared<agent::TerminalAgentService>(wiring.composition.terminals, std::move(awaiting)));
}

}  // namespace

concurrency::Async<void> registerRequestServices(const ServiceWiring& wiring) {
  // Workspace service (and its announcer to the sessions).
  // File service.
  addControl(wiring);
  // Transfer service, then the removal of attachments when a session ends.
  // Search service.
  // Database service.
  // Git service, then the probe for the git version.
  // AI session service.
  // Process service.
  // Local preview service.
  // Notification service (after the managed-process observers and the notification rules).
  // Build-watch service.
  // Terminal service: the last registration.
  addTerminal(wiring);
  co_return;
}

}  // namespace qv::app
