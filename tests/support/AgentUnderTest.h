// A real agent for end-to-end tests and benchmarks: the pinned QUIC listener on 127.0.0.1, the connection
// authoriser and acceptor, each channel's gates and session loop, the session and service registries
// with the agent core's own services, over a private data folder and secret store. The owner's actions
// are plain calls that return once they took effect. Its io threads are its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "AgentCore/AgentService.h"
#include "Concurrency/Async.h"
#include "core/Bytes.h"
#include "domain/AgentPermissions.h"
#include "domain/CapabilitySet.h"
#include "domain/Identifiers.h"
#include "support/DeviceSimulator.h"

namespace qv::security {
class TrustStore;
}

namespace qv::testing {

class AgentUnderTest {
 public:
  struct Options {
    // Distinct devices served at once.
    std::int64_t deviceLimit = 5;
    int threads = 2;
    // Every switch on unless a test turns one off.
    domain::AgentPermissions switches = domain::AgentPermissions::all;
    // Latency echoes each device may send per second (the agent's own rate unless a benchmark lifts it).
    std::int64_t echoesPerSecond = 20;
  };

  explicit AgentUnderTest(Options options);
  AgentUnderTest() : AgentUnderTest(Options{}) {}
  ~AgentUnderTest();
  AgentUnderTest(const AgentUnderTest&) = delete;
  AgentUnderTest& operator=(const AgentUnderTest&) = delete;

  std::string host() const { return "127.0.0.1"; }
  std::uint16_t port() const;
  // The agent's signing key, which devices pin.
  const qv::Bytes& agentKey() const;
  domain::DeviceID agentID() const;
  const std::filesystem::path& dataFolder() const;
  // The agent's io threads.
  concurrency::Executor executor() const;
  std::shared_ptr<security::TrustStore> trustStore() const;

  // Serves the service's domain from the next request on.
  void registerService(std::shared_ptr<agent::AgentService> service);

  // A device as pairing would leave it: stored as trusted with `rights`, this agent pinned and addressed.
  SimulatedDevice trust(SimulatedDevice device, domain::CapabilitySet rights);
  SimulatedDevice trust(SimulatedDevice device);
  SimulatedDevice pairedDevice(std::string displayName = "Simulated phone") {
    return trust(SimulatedDevice::fresh(std::move(displayName)));
  }

  // The owner shows an invitation: the text, with the pairing window open until it expires.
  std::string openPairingWindow();
  void closePairingWindow();
  // The owner's answer on the symbols; waits (up to `limit`) until a device has shown them.
  void confirmPairing(std::chrono::milliseconds limit = std::chrono::seconds(10));
  void rejectPairing(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Revokes the device and ends its sessions.
  void revoke(const domain::DeviceID& device);
  void setSwitch(domain::AgentAbility ability, bool enabled);
  void setDeviceLimit(std::int64_t limit);
  void setLocationRequired(bool required);

  // Registered sessions (one per open channel).
  std::int64_t sessionCount();
  // Connections admitted and registered so far, with or without a channel.
  std::int64_t admittedConnections() const;

  // Closes every session and the listener; the destructor does it too.
  void stop();
  // Runs an operation of an agent-side object on the agent's own threads and waits for it. A test's last
  // call into the agent goes this way: awaited from the devices' threads, its completion would still be
  // handing itself back to their context when the devices are torn down before the agent.
  void run(concurrency::Async<void> operation, std::chrono::milliseconds limit = std::chrono::seconds(30));

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qv::testing
