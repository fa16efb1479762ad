// Wiring of the control service: delegation approvals, the activity feed, diagnostics and the echo.
#include "AgentCore/AgentDiagnosticsExport.h"
#include "AgentCore/ControlAgentService.h"
#include "AgentCore/DelegationApprovalService.h"
#include "AgentCore/LatencyEchoResponder.h"
#include "Velmoran/app/ActivityJournalFeed.h"
#include "Velmoran/app/ServiceWiringSteps.h"

namespace qv::app {

namespace {

constexpr std::int64_t latencyEchoPerSecond = 20;

}  // namespace

void addControl(const ServiceWiring& wiring, std::shared_ptr<const NotificationSlot> notifications) {
  const auto& c = wiring.composition;
  auto approvals = std::make_shared<agent::DelegationApprovalService>(
      c.trustStore, c.auditLog, c.clock, announcingNewDevices(wiring, std::move(notifications)), c.storageWork);
  auto feed = std::make_shared<ActivityJournalFeed>(wiring.executor, c.activityJournal);
  auto diagnostics = agent::AgentDiagnosticsExport::over(c.diagnostics, c.diagnosticEnvironment);
  auto echo = agent::LatencyEchoResponder::make(latencyEchoPerSecond, c.clock);
  wiring.add(std::make_shared<agent::ControlAgentService>(std::move(approvals), std::move(feed), wiring.deviceLeft,
                                                          std::move(diagnostics), std::move(echo), c.clock));
}

}  // namespace qv::app
