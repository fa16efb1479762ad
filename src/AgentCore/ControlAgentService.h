// The control domain's request service: delegation submissions, a device leaving, the activity feed as
// a page and as a live subscription, the diagnostics text and the latency echo.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AgentCore/AgentDiagnosticsExport.h"
#include "AgentCore/AgentService.h"
#include "AgentCore/LatencyEchoResponder.h"
#include "Concurrency/AsyncStream.h"
#include "core/Bytes.h"
#include "WireProtocol/AgentJournalMessages.h"
#include "WireProtocol/ControlEvents.h"

namespace qv::agent {

// Decides a delegation a paired device submits for another device; the delegation approval service
// serves it. Refusals are answered inside the response, never as failures.
class DelegationApproving {
 public:
  virtual ~DelegationApproving() = default;
  virtual concurrency::Async<wire::SubmitDelegationResponse> submit(qv::Bytes delegation, std::string displayName,
                                                                    domain::DeviceID from) = 0;
};

// The owner's activity feed as the control service reads it; the activity journal serves it.
class ActivityFeed {
 public:
  virtual ~ActivityFeed() = default;
  // The last min(limit, the journal's own limit) entries after `after`, oldest first, without those
  // `excluding` caused.
  virtual concurrency::Async<std::vector<wire::AgentJournalEntryDTO>> entries(std::optional<std::uint64_t> after,
                                                                              std::int64_t limit,
                                                                              std::optional<domain::DeviceID> excluding) = 0;
  // The entries recorded from now on, without those `excluding` caused; ends with the journal.
  virtual concurrency::AsyncStream<wire::AgentJournalEntryDTO> updates(std::optional<domain::DeviceID> excluding) = 0;
};

class ControlAgentService final : public AgentService {
 public:
  using Leaving = std::function<concurrency::Async<void>(domain::DeviceID)>;
  using WallClock = std::function<Timestamp()>;

  // Absent parts are not offered: their messages are answered "unsupported".
  ControlAgentService(std::shared_ptr<DelegationApproving> approvals, std::shared_ptr<ActivityFeed> journal,
                      Leaving leaving, std::optional<AgentDiagnosticsExport> diagnostics,
                      std::shared_ptr<LatencyEchoResponder> echo, WallClock now);

  wire::ServiceDomain domain() const override { return wire::ServiceDomain::control; }
  // The read right for the feed and the diagnostics; nothing for the rest.
  domain::CapabilitySet requiredCapability(wire::MessageType type) const override;
  concurrency::Async<ServiceOutcome> handle(ServiceRequest request) override;

 private:
  concurrency::Async<ServiceOutcome> submitDelegation(ServiceRequest request);
  concurrency::Async<ServiceOutcome> leave(ServiceRequest request);
  concurrency::Async<ServiceOutcome> journalPage(ServiceRequest request);
  concurrency::Async<ServiceOutcome> journalEvents(ServiceRequest request);
  concurrency::Async<ServiceOutcome> diagnosticsText(ServiceRequest request);

  std::shared_ptr<DelegationApproving> approvals_;
  std::shared_ptr<ActivityFeed> journal_;
  Leaving leaving_;
  std::optional<AgentDiagnosticsExport> diagnostics_;
  std::shared_ptr<LatencyEchoResponder> echo_;
  WallClock now_;
};

}  // namespace qv::agent
