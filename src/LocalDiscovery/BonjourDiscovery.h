// Local-network discovery: the agent's listener advertised as a DNS-SD service, and a browser that finds
// agents and restarts its search with a back-off after failures.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_set>
#include <string>
#include <vector>

#include "Concurrency/Async.h"
#include "Concurrency/AsyncStream.h"
#include "Concurrency/TaskHandle.h"
#include "domain/Identifiers.h"
#include "TransportKit/quic/QuicListener.h"

namespace qv::discovery {

using concurrency::Async;

namespace ServiceType {
inline constexpr std::string_view bonjour = "_quorvantel._udp";
inline constexpr std::string_view domain = "local.";
}  // namespace ServiceType

// Where a found service answers: its address (4 or 16 bytes) and port on an interface.
struct ServiceEndpoint {
  std::string serviceName;
  int interfaceIndex = -1;
  std::vector<std::uint8_t> address;
  std::uint16_t port = 0;
  friend bool operator==(const ServiceEndpoint&, const ServiceEndpoint&) = default;
  friend auto operator<=>(const ServiceEndpoint&, const ServiceEndpoint&) = default;
};

struct DiscoveredAgent {
  std::string name;
  std::optional<domain::DeviceID> deviceID;
  ServiceEndpoint endpoint;
  std::optional<std::string> hardwareModel;

  friend bool operator==(const DiscoveredAgent&, const DiscoveredAgent&) = default;

  // The agents not yet paired, in their order: by identifier when they have one, else by name.
  static std::vector<DiscoveredAgent> unpaired(const std::vector<DiscoveredAgent>& agents,
                                               const std::unordered_set<domain::DeviceID>& paired,
                                               const std::set<std::string>& pairedNames);
};

// The TXT record of the agent's service: "device" always, "model" only when known and not empty.
std::map<std::string, std::string> serviceRecord(const domain::DeviceID& deviceID,
                                                 const std::optional<std::string>& hardwareModel);

class AvahiSession;

enum class PublishFailure { listenerFailed, stopped };

class ServicePublisher {
 public:
  ServicePublisher(concurrency::Executor executor, std::string name, domain::DeviceID deviceID,
                   std::optional<std::string> hardwareModel);
  ~ServicePublisher();

  // Starts the listener on `port` (any free port when absent) and advertises it; gives the bound port.
  // Without a running avahi-daemon the listener still runs: devices reach it through rendezvous nodes.
  Async<std::expected<std::uint16_t, PublishFailure>> publish(transport::quic::ListenerConfig parameters,
                                                              std::optional<std::uint16_t> port = std::nullopt);
  // Connections accepted from now on; earlier ones were not kept.
  concurrency::AsyncStream<std::shared_ptr<transport::LinkConnection>> connections();
  // The running listener (for hole punching from its own socket); none before publish() and after stop().
  std::shared_ptr<transport::quic::QuicListener> listener() const;
  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class ServiceBrowser {
 public:
  explicit ServiceBrowser(concurrency::Executor executor);
  ~ServiceBrowser();

  // Lists of the agents in sight, a whole new list after each change; starts browsing. Ending the stream
  // from the consumer's side stops the browser.
  concurrency::AsyncStream<std::vector<DiscoveredAgent>> agents();
  // Restarts a search that failed (when the app returns to the foreground).
  void resumeIfFailed();
  void stop();

  // 2^(failures-1) seconds, at least 1 s and at most 30 s.
  static std::chrono::seconds restartDelay(std::int64_t failures);
  // One entry per agent: by identifier, or by name without one; a later entry with an identifier replaces
  // a kept one without; nameless-identifier entries named like an identified agent are left out.
  static std::vector<DiscoveredAgent> collapse(const std::vector<DiscoveredAgent>& results);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qv::discovery
