// The gates of a session's preprocessor chain (pairing, busy, location, delegation, handshake) and the
// pairing responder behind the first of them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AgentCore/ConnectionAcceptor.h"
#include "AgentCore/PairingService.h"
#include "AgentCore/SessionLoop.h"
#include "domain/AgentPermissions.h"
#include "domain/DeviceLocation.h"
#include "domain/RendezvousEndpoint.h"
#include "WireProtocol/Handshake.h"

namespace qv::agent {

// Answers the pairing messages of one connection through the pairing service.
class PairingResponder {
 public:
  using AgentDescriptor = std::function<concurrency::Async<wire::DeviceDescriptor>()>;

  PairingResponder(std::shared_ptr<PairingService> service, AgentDescriptor agent,
                   ConnectionID connection = ConnectionID{qv::Uuid::random()})
      : service_(std::move(service)), agent_(std::move(agent)), connection_(connection) {}

  // Names this connection towards the pairing service.
  ConnectionID connection() const { return connection_; }
  // Requests and confirmations.
  static bool handles(wire::MessageType type);
  // A request is answered before this returns; a confirmation, which may wait for the owner, is answered
  // by a task of its own on `executor`.
  concurrency::Async<void> handle(wire::Frame frame, std::shared_ptr<transport::Channel> channel,
                                  concurrency::Executor executor) const;

 private:
  concurrency::Async<void> answerRequest(wire::Frame frame, std::shared_ptr<transport::Channel> channel) const;
  static concurrency::Async<void> answerConfirmation(PairingResponder responder, wire::Frame frame,
                                                     std::shared_ptr<transport::Channel> channel);

  std::shared_ptr<PairingService> service_;
  AgentDescriptor agent_;
  ConnectionID connection_;
};

class PairingPreprocessor final : public FramePreprocessing {
 public:
  PairingPreprocessor(PairingResponder responder, concurrency::Executor executor)
      : responder_(std::move(responder)), executor_(std::move(executor)) {}
  concurrency::Async<bool> process(const wire::Frame& frame, std::shared_ptr<transport::Channel> channel) override;

 private:
  PairingResponder responder_;
  concurrency::Executor executor_;
};

// Used alone on the connection of a device refused a seat: its Hello is answered "AGENT_BUSY".
class BusyPreprocessor final : public FramePreprocessing {
 public:
  explicit BusyPreprocessor(std::int64_t limit) : limit_(limit) {}
  concurrency::Async<bool> process(const wire::Frame& frame, std::shared_ptr<transport::Channel> channel) override;

 private:
  std::int64_t limit_;
};

class LocationPreprocessor final : public FramePreprocessing {
 public:
  using IsRequired = std::function<concurrency::Async<bool>()>;
  using Report = std::function<concurrency::Async<void>(std::optional<domain::DeviceLocation>)>;

  LocationPreprocessor(IsRequired isRequired, Report report)
      : isRequired_(std::move(isRequired)), report_(std::move(report)) {}
  concurrency::Async<bool> process(const wire::Frame& frame, std::shared_ptr<transport::Channel> channel) override;

 private:
  IsRequired isRequired_;
  Report report_;
};

class DelegationPreprocessor final : public FramePreprocessing {
 public:
  using Admit = std::function<concurrency::Async<DelegationAdmission>(wire::Hello)>;
  using Grant = std::function<concurrency::Async<void>(domain::CapabilitySet)>;
  // Told the refusal's code once the refusal has been sent, so that whatever ends the connection
  // comes after the device's answer, never before it.
  using Refused = std::function<concurrency::Async<void>(std::string)>;

  DelegationPreprocessor(Admit admit, Grant grant, Refused refused = {})
      : admit_(std::move(admit)), grant_(std::move(grant)), refused_(std::move(refused)) {}
  concurrency::Async<bool> process(const wire::Frame& frame, std::shared_ptr<transport::Channel> channel) override;

 private:
  Admit admit_;
  Grant grant_;
  Refused refused_;
};

// Answers the Hello with the Welcome (or Incompatible, or "MALFORMED_MESSAGE"), greets the session,
// switches compression on and hands the device the rendezvous endpoints.
class HandshakePreprocessor final : public FramePreprocessing {
 public:
  struct Parts {
    // The agent's own identifier; empty when it cannot be read.
    std::function<concurrency::Async<std::string>()> agentID;
    std::string agentName;
    std::string appVersion;
    std::vector<std::string> capabilities;
    std::function<concurrency::Async<domain::CapabilitySet>()> granted;
    std::function<concurrency::Async<domain::RendezvousEndpoints>()> rendezvous;
    std::function<concurrency::Async<std::optional<domain::AgentPermissions>>()> permissions;
    std::function<concurrency::Async<void>()> compressionRequested;
    std::shared_ptr<SessionGreeting> greeting;
    std::vector<domain::ProtocolVersion> supportedVersions{domain::ProtocolVersion::current};
  };

  explicit HandshakePreprocessor(Parts parts) : parts_(std::move(parts)) {}
  concurrency::Async<bool> process(const wire::Frame& frame, std::shared_ptr<transport::Channel> channel) override;

 private:
  Parts parts_;
};

}  // namespace qv::agent
