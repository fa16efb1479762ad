// The one door between sessions and request services: routes each request to the service of its domain
// under the session's capabilities and the owner's switches, times it, journals it and diagnoses it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AgentCore/AccessRecording.h"
#include "AgentCore/AgentPermissionsProviding.h"
#include "AgentCore/AgentService.h"
#include "Concurrency/Async.h"
#include "Diagnostics/DiagnosticEvent.h"
#include "Diagnostics/DiagnosticLog.h"
#include "Diagnostics/OperationSignposts.h"

namespace qv::agent {

// The registry's state changes only when a service is registered, which never suspends, so a mutex
// guards it; requests run on their callers' executors and are inside services side by side.
class ServiceRegistry {
 public:
  using WallClock = std::function<Timestamp()>;

  ServiceRegistry(std::shared_ptr<AccessRecording> journal, std::shared_ptr<diagnostics::DiagnosticRecording> diagnostics,
                  std::shared_ptr<AgentPermissionsProviding> permissions, WallClock clock,
                  const diagnostics::OperationSignposts& signposts = operationSignposts());

  // The signposts of the agent's "operations" category, built once.
  static const diagnostics::OperationSignposts& operationSignposts();

  // Files the service under its domain; a second service of a domain replaces the first.
  void registerService(std::shared_ptr<AgentService> service);
  std::set<wire::ServiceDomain> registeredDomains() const;

  // Never throws: every refusal is a failure outcome. The answer comes back only after its journal
  // record and diagnostic event are written.
  concurrency::Async<ServiceOutcome> handle(ServiceRequest request);

  // False for the eight high-frequency data and flow-control types, which are routed and timed only.
  static bool isJournaled(wire::MessageType type);
  static diagnostics::DiagnosticEvent::Area diagnosticArea(wire::MessageType type);
  static std::string_view switchedOffReason(domain::AgentAbility ability);
  // "250 ms" under a second, else seconds with one decimal ("1.5 sec").
  static std::string durationText(std::chrono::microseconds elapsed);
  // A byte count in the file style: "Zero bytes", "1 byte", "12 KB", "1.2 MB", "1.23 GB".
  static std::string byteCountText(std::int64_t bytes);

 private:
  std::shared_ptr<AgentService> service(wire::ServiceDomain domain) const;
  concurrency::Async<void> journal(const ServiceRequest& request, AccessOutcome outcome,
                                   std::optional<AccessSubject> subject);
  concurrency::Async<void> recordOperation(const ServiceRequest& request, const AccessOutcome& outcome,
                                           const std::optional<AccessSubject>& subject, Timestamp startedAt);
  concurrency::Async<void> recordRefusal(const ServiceRequest& request, domain::AgentAbility ability,
                                         const std::optional<AccessSubject>& subject);

  const std::shared_ptr<AccessRecording> journal_;
  const std::shared_ptr<diagnostics::DiagnosticRecording> diagnostics_;
  const std::shared_ptr<AgentPermissionsProviding> permissions_;
  const WallClock clock_;
  const diagnostics::OperationSignposts& signposts_;

  mutable std::mutex mutex_;
  std::map<wire::ServiceDomain, std::shared_ptr<AgentService>> services_;
};

}  // namespace qv::agent
