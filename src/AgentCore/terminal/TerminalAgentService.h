// The terminal domain's request service: a device lists this computer's terminal sessions, opens one in a
// shared folder, attaches to its output, types, submits whole messages, enters a secret at a password
// prompt, resizes, signals, runs marked commands and closes. Every operation goes to the session registry;
// the service keeps only the table of output attachments and its access references.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "AgentCore/AgentService.h"
#include "AgentCore/journal/AccessReferences.h"
#include "TerminalService/TerminalSessions.h"
#include "contracts/TerminalContracts.h"
#include "domain/TerminalError.h"

namespace qv::agent {

class TerminalAgentService final : public AgentService, public std::enable_shared_from_this<TerminalAgentService> {
 public:
  // The sessions that have a question waiting for an answer.
  using Awaiting = std::function<concurrency::Async<std::unordered_set<domain::TerminalSessionID>>()>;

  // The progress line is read from at most this much of a session's newest output.
  static constexpr std::int64_t progressTailBytes = 2048;
  // Larger sides are held to this; the terminal cannot show more.
  static constexpr std::int64_t largestSide = 65535;

  TerminalAgentService(std::shared_ptr<terminal::TerminalSessions> sessions, Awaiting awaiting);

  wire::ServiceDomain domain() const override { return wire::ServiceDomain::terminal; }
  domain::CapabilitySet requiredCapability(wire::MessageType type) const override;
  std::optional<domain::AgentAbility> requiredAbility(wire::MessageType type) const override;
  concurrency::Async<ServiceOutcome> handle(ServiceRequest request) override;
  std::optional<AccessSubject> accessSubject(const ServiceRequest& request) const override;
  std::optional<AccessSubject> accessSubject(const ServiceRequest& request, const ServiceOutcome& outcome) const override;

  // The wire failure of a terminal error: its code in domain "terminal", retryable only for "IO_FAILURE".
  static ServiceFailure failure(const domain::TerminalError& error);
  // The last non-blank line of the session's recent output while a program other than the shell runs.
  concurrency::Async<std::optional<std::string>> progressLine(const domain::TerminalSession& session);
  // Live attachments, for tests and diagnostics.
  std::int64_t attachmentCount() const;

 private:
  struct AttachmentKey {
    ConnectionID connection;
    std::uint64_t requestID = 0;
    friend bool operator==(const AttachmentKey&, const AttachmentKey&) = default;
  };
  struct AttachmentKeyHash {
    std::size_t operator()(const AttachmentKey& key) const noexcept;
  };

  concurrency::Async<ServiceOutcome> listSessions(ServiceRequest request);
  concurrency::Async<ServiceOutcome> openSession(ServiceRequest request);
  concurrency::Async<ServiceOutcome> attachSession(ServiceRequest request);
  concurrency::Async<ServiceOutcome> sendInput(ServiceRequest request);
  concurrency::Async<ServiceOutcome> resizeSession(ServiceRequest request);
  concurrency::Async<ServiceOutcome> signalSession(ServiceRequest request);
  concurrency::Async<ServiceOutcome> closeSession(ServiceRequest request);
  concurrency::Async<ServiceOutcome> runMarkedCommand(ServiceRequest request);
  concurrency::Async<ServiceOutcome> applySecret(ServiceRequest request);
  concurrency::Async<ServiceOutcome> submitMessage(ServiceRequest request);

  void removeAttachment(const AttachmentKey& key);
  std::optional<domain::TerminalSessionID> attachedSession(const AttachmentKey& key) const;
  concurrency::Async<contracts::TerminalSessionStateDTO> finalState(domain::TerminalSessionID session);

  std::shared_ptr<terminal::TerminalSessions> sessions_;
  Awaiting awaiting_;
  // Guarded by its own lock, since the access-subject derivations run outside any request.
  mutable AccessReferences accessReferences_{AccessReferences::serviceCapacity};
  mutable std::mutex mutex_;
  std::unordered_map<AttachmentKey, domain::TerminalSessionID, AttachmentKeyHash> attachments_;
};

}  // namespace qv::agent
