// The running agent: the start that registers the services, makes the TLS identity, publishes the
// agent and accepts connections; the stop that winds it down in order; and the owner's operations
// that reach the services (pairing, revocation, start at login).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Concurrency/Actor.h"
#include "Concurrency/Badge.h"
#include "Concurrency/TaskHandle.h"
#include "SecurityKit/TLSIdentity.h"
#include "Velmoran/app/AgentComposition.h"
#include "Velmoran/app/AgentReporting.h"
#include "Velmoran/app/ConnectionIntake.h"

namespace qv::discovery {
class ServicePublisher;
}
namespace qv::agent {
class AgentPermissionsAnnouncer;
}

namespace qv::app {

struct RuntimeOptions {
  // The UDP port to listen on; none: any free port.
  std::optional<std::uint16_t> port;
  // The name the agent publishes and greets devices with.
  std::string agentName = ConnectionIntake::hostAgentName();
};

// A pairing invitation as the owner is shown it.
struct Invitation {
  // "quorvantel1:…": secret, never logged.
  std::string code;
  Timestamp expiresAt{};
};

class AgentRuntime final : public concurrency::Actor, public std::enable_shared_from_this<AgentRuntime> {
 public:
  // Rights objects of admitted connections kept for raising after a pairing.
  static constexpr std::size_t rememberedConnections = 32;

  static std::shared_ptr<AgentRuntime> make(const concurrency::Executor& executor, AgentComposition composition,
                                            std::shared_ptr<AgentReporting> reporting, RuntimeOptions options = {});
  AgentRuntime(concurrency::Badge<AgentRuntime>, const concurrency::Executor& executor, AgentComposition composition,
               std::shared_ptr<AgentReporting> reporting, RuntimeOptions options);
  ~AgentRuntime();

  const AgentComposition& composition() const { return composition_; }

  // Once per process; never fails to its caller: a failure becomes the failed status.
  concurrency::Async<void> start();
  // Before the process exits; a second call finds nothing left to stop but the sessions and journals.
  concurrency::Async<void> stop();
  concurrency::Async<AgentStatus> status();

  // Only while the agent is ready; opens the pairing window until the invitation expires.
  concurrency::Async<std::expected<Invitation, std::string>> createInvitation();
  // After a pairing: closes the window and gives the device's live connections its stored rights.
  concurrency::Async<void> finishPairing(domain::DeviceID device);
  // The owner closed pairing: the window closes and a pairing under way is cancelled.
  concurrency::Async<void> endPairing();
  // Revokes the device (its sessions end) and tells the device that delegated access to it, if any.
  concurrency::Async<std::expected<void, std::string>> revoke(domain::DeviceID device, bool byItself);
  concurrency::Async<void> refreshAutostart();
  concurrency::Async<std::expected<agent::AutostartState, std::string>> setAutostart(bool enabled);

 private:
  concurrency::Async<void> startOnStrand();
  concurrency::Async<void> stopOnStrand();
  AgentStatus statusOnStrand() const { return status_; }
  concurrency::Async<std::expected<Invitation, std::string>> createInvitationOnStrand();
  concurrency::Async<void> finishPairingOnStrand(domain::DeviceID device);
  void rememberRights(domain::DeviceID device, std::shared_ptr<agent::SessionCapabilities> rights);
  concurrency::Async<std::expected<void, std::string>> publish(std::optional<std::uint16_t> port);
  void setStatus(AgentStatus status);
  void startFailed(std::string logText, std::string message);

  AgentComposition composition_;
  std::shared_ptr<AgentReporting> reporting_;
  RuntimeOptions options_;
  std::shared_ptr<ConnectionIntake> intake_;
  // Everything below is touched on the strand only.
  AgentStatus status_ = AgentStatusCase::starting{};
  std::string deviceID_;
  std::optional<security::TLSIdentity> tlsIdentity_;
  std::shared_ptr<discovery::ServicePublisher> publisher_;
  std::optional<concurrency::TaskHandle> acceptTask_;
  std::shared_ptr<agent::AgentPermissionsAnnouncer> permissionsAnnouncer_;
  std::vector<std::pair<domain::DeviceID, std::weak_ptr<agent::SessionCapabilities>>> connectionRights_;
  std::shared_ptr<std::mutex> rightsMutex_ = std::make_shared<std::mutex>();
};

}  // namespace qv::app
