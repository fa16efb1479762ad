// What the running agent tells the owner's side (the agent model, or the console without one): notes
// for the recent events, the status, its own identity, the rights of admitted connections, counters
// and the login-item state. Called from any thread; implementations hand the values on to their own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "AgentCore/AgentLifecycle.h"
#include "AgentCore/SessionState.h"
#include "domain/AgentPermissions.h"
#include "domain/Identifiers.h"

namespace qv::app {

namespace AgentStatusCase {
struct starting {
  friend bool operator==(const starting&, const starting&) = default;
};
struct ready {
  std::uint16_t port = 0;
  friend bool operator==(const ready&, const ready&) = default;
};
struct failed {
  std::string text;
  friend bool operator==(const failed&, const failed&) = default;
};
}  // namespace AgentStatusCase

using AgentStatus = std::variant<AgentStatusCase::starting, AgentStatusCase::ready, AgentStatusCase::failed>;

class AgentReporting {
 public:
  virtual ~AgentReporting() = default;
  // A line of the recent events; logged in the clear.
  virtual void note(std::string text) = 0;
  // The same line, logged as private.
  virtual void notePrivately(std::string text) = 0;
  virtual void statusChanged(AgentStatus status) = 0;
  virtual void storageFailed(std::string note) = 0;
  virtual void identityKnown(domain::DeviceID device, bool isHardwareBacked) = 0;
  // The rights object of an admitted connection, so a pairing can raise them while it lasts.
  virtual void connectionAdmitted(domain::DeviceID device, std::shared_ptr<agent::SessionCapabilities> rights) = 0;
  virtual void countersChanged(std::int64_t connectedDevices, std::int64_t activeSessions) = 0;
  virtual void autostartChanged(agent::AutostartState state) = 0;
  virtual void permissionsChanged(domain::AgentPermissions permissions) = 0;
};

}  // namespace qv::app
