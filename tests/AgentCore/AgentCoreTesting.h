// Fakes the agent core's tests share: a recording journal and diagnostic log, a scripted service.
#pragma once

#include <asio/io_context.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "AgentCore/AccessRecording.h"
#include "AgentCore/AgentService.h"
#include "Diagnostics/DiagnosticLog.h"
#include "support/Harness.h"

namespace qv::agent::testing {

struct RecordedAccess {
  wire::MessageType operation;
  std::optional<domain::DeviceID> device;
  AccessOutcome outcome;
  std::optional<AccessSubject> subject;
  AccessProvenance provenance = AccessProvenance::observed;
};

class RecordingJournal final : public AccessRecording {
 public:
  using AccessRecording::record;
  concurrency::Async<void> record(wire::MessageType operation, std::optional<domain::DeviceID> device,
                                  AccessOutcome outcome, std::optional<AccessSubject> subject,
                                  AccessProvenance provenance, std::optional<Timestamp>) override {
    records.push_back({operation, std::move(device), std::move(outcome), std::move(subject), provenance});
    co_return;
  }
  std::vector<RecordedAccess> records;
};

class RecordingDiagnostics final : public diagnostics::DiagnosticRecording {
 public:
  using DiagnosticRecording::record;
  concurrency::Async<void> record(diagnostics::DiagnosticEvent event) override {
    events.push_back(std::move(event));
    co_return;
  }
  std::vector<diagnostics::DiagnosticEvent> events;
};

// A service of one domain whose rules and answers the test sets.
class ScriptedService final : public AgentService {
 public:
  explicit ScriptedService(wire::ServiceDomain domain) : domain_(domain) {}

  wire::ServiceDomain domain() const override { return domain_; }
  domain::CapabilitySet requiredCapability(wire::MessageType) const override { return capability; }
  std::optional<domain::AgentAbility> requiredAbility(wire::MessageType) const override { return ability; }
  concurrency::Async<ServiceOutcome> handle(ServiceRequest request) override {
    ++calls;
    if (onHandle) onHandle();
    if (answer) co_return answer(request);
    co_return responseOutcome(request.payload);
  }
  std::optional<AccessSubject> accessSubject(const ServiceRequest&) const override { return subject; }
  std::optional<AccessSubject> accessSubject(const ServiceRequest&, const ServiceOutcome&) const override {
    return subject;
  }

  domain::CapabilitySet capability;
  std::optional<domain::AgentAbility> ability;
  std::optional<AccessSubject> subject;
  std::function<ServiceOutcome(const ServiceRequest&)> answer;
  std::function<void()> onHandle;
  int calls = 0;

 private:
  wire::ServiceDomain domain_;
};

inline ServiceRequest makeRequest(wire::MessageType type, domain::CapabilitySet capabilities,
                                  qv::Bytes payload = qv::Bytes::fromText("{}")) {
  ServiceRequest request;
  request.messageType = type;
  request.payload = std::move(payload);
  request.session = SessionContext::make(domain::DeviceID{"DEVICE-A"}, capabilities, ConnectionID{});
  request.requestID = 7;
  return request;
}

inline const ServiceFailure* failureOf(const ServiceOutcome& outcome) {
  if (const auto* failure = std::get_if<ServiceOutcomeCase::failure>(&outcome)) return &failure->failure;
  return nullptr;
}

}  // namespace qv::agent::testing
