// What one admitted connection carries from the intake to its link and session tasks; shared by the
// intake's admission (ConnectionIntake.cpp) and its serving of channels (ConnectionSessions.cpp).
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "AgentCore/ConnectionAcceptor.h"
#include "AgentCore/ConnectionPreprocessors.h"
#include "AgentCore/SessionRegistry.h"
#include "TransportKit/NetworkLink.h"
#include "Velmoran/app/ConnectionIntake.h"

namespace qv::app {

// Everything one admitted connection carries from the intake to its link and session tasks.
struct ConnectionIntake::Admitted {
  std::shared_ptr<transport::NetworkLink> link;
  std::shared_ptr<agent::ClientSession> client;
  std::shared_ptr<agent::SessionGreeting> greeting;
  std::shared_ptr<agent::SessionCapabilities> rights;
  agent::SessionContext context;
  std::optional<agent::PairingResponder> responder;
  domain::DeviceID device;
  std::optional<std::string> deviceName;
  bool isTrusted = false;
  bool isRestricted = true;
  // The connection's own registration, from admission until the link ends.
  std::optional<agent::SessionRegistry::Token> registration;
  // The Hello whose grant gave the connection its rights, checked again for every new channel, and the
  // timer that ends the connection when the grant expires.
  std::mutex delegationMutex;
  std::optional<wire::Hello> delegatedHello;
  std::optional<concurrency::TaskHandle> delegationExpiry;
  // Closes a pairing connection once the pairing window has closed.
  std::optional<concurrency::TaskHandle> pairingWatch;
};

}  // namespace qv::app
