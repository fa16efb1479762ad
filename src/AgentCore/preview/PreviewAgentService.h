// The local-preview domain's request service: the listening ports of this computer, and byte tunnels to
// one of them on loopback with credit in both directions.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "AgentCore/AgentService.h"
#include "Concurrency/TaskHandle.h"
#include "domain/PreviewListener.h"

namespace qv::concurrency {
class BlockingIOExecutor;
}
namespace qv::preview {
class ListenerProbing;
class ListeningSocketsReading;
class LoopbackConnecting;
class LoopbackTunnel;
}  // namespace qv::preview

namespace qv::agent {

class PreviewAgentService final : public AgentService, public std::enable_shared_from_this<PreviewAgentService> {
 public:
  struct Parts {
    concurrency::Executor executor;
    std::shared_ptr<preview::LoopbackConnecting> connector;
    std::shared_ptr<const preview::ListeningSocketsReading> sockets;
    std::shared_ptr<preview::ListenerProbing> prober;
    // Where the socket table is read.
    std::shared_ptr<concurrency::BlockingIOExecutor> blocking;
    // Tunnels one connection may hold, opening or open.
    std::int64_t limit = 32;
  };

  static constexpr std::int64_t window = 262144;
  static constexpr std::int64_t chunk = 65536;

  explicit PreviewAgentService(Parts parts);

  wire::ServiceDomain domain() const override { return wire::ServiceDomain::localPreview; }
  domain::CapabilitySet requiredCapability(wire::MessageType type) const override;
  std::optional<domain::AgentAbility> requiredAbility(wire::MessageType type) const override;
  concurrency::Async<ServiceOutcome> handle(ServiceRequest request) override;
  // Only an open request has one: "localhost:" and the port, and the name of the program last seen
  // listening there.
  std::optional<AccessSubject> accessSubject(const ServiceRequest& request) const override;
  std::optional<AccessSubject> accessSubject(const ServiceRequest& request, const ServiceOutcome&) const override {
    return accessSubject(request);
  }

  // Tunnels opening or open, over every connection.
  std::int64_t tunnelCount() const;

 private:
  struct Key {
    qv::Uuid connection;
    std::uint64_t requestID = 0;
    friend auto operator<=>(const Key&, const Key&) = default;
  };
  struct Connecting {};
  using Slot = std::variant<Connecting, std::shared_ptr<preview::LoopbackTunnel>>;

  concurrency::Async<ServiceOutcome> listListeners();
  concurrency::Async<ServiceOutcome> openTunnel(ServiceRequest request);
  concurrency::Async<ServiceOutcome> receiveData(ServiceRequest request);
  concurrency::Async<ServiceOutcome> receiveCredit(ServiceRequest request);
  concurrency::Async<ServiceOutcome> receiveHalfClose(ServiceRequest request);
  static concurrency::Async<void> pump(std::shared_ptr<PreviewAgentService> self, Key key, domain::LoopbackPort port,
                                       std::int64_t sendBudget, ServiceItemStream::Continuation sink,
                                       concurrency::CancelToken token);

  // The open tunnel of a request's key; none while it connects or when there is none.
  std::shared_ptr<preview::LoopbackTunnel> tunnel(const ServiceRequest& request) const;
  // False when the key is gone (the device's stream ended meanwhile).
  bool setOpen(const Key& key, std::shared_ptr<preview::LoopbackTunnel> tunnel);
  // Forgets the key and closes its tunnel, if it was open.
  void removeTunnel(const Key& key);
  // A tunnel that ended with the end of its stream: the device's credits for the last bytes it read may
  // still be on their way, and a reset for them could reach it before the stream's last items.
  void rememberEnded(const Key& key);
  bool endedCleanly(const Key& key) const;

  Parts parts_;
  mutable std::mutex mutex_;
  std::map<Key, Slot> tunnels_;
  // The latest tunnels that ended cleanly, oldest first, at most `endedKept` of them.
  std::deque<Key> ended_;
  static constexpr std::size_t endedKept = 64;
  // The last listing's program names by port, for the access journal.
  std::map<std::uint16_t, std::string> names_;
};

}  // namespace qv::agent
