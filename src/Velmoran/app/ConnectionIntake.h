// The agent's front door: each connection the listener accepted is brought up as a link, identified by
// its certificate key, admitted (a trusted device under the device limit, or a peer that comes to
// pair) and served, one registered session loop per channel, until the link ends.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>
#include <optional>
#include <set>
#include <string>

#include "Concurrency/AsyncStream.h"
#include "Concurrency/TaskHandle.h"
#include "TransportKit/LinkConnection.h"
#include "TransportKit/quic/QuicConfig.h"
#include "Velmoran/app/AgentComposition.h"
#include "Velmoran/model/AgentModel.h"
#include "Velmoran/model/ConnectionAddress.h"
#include "WireProtocol/Handshake.h"
#include "core/Time.h"

namespace qv::transport {
class NetworkLink;
}

namespace qv::app {

// The connection's remote address as the address texts take it: its host (an IPv4 peer of the
// dual-stack listener as itself) and port.
std::optional<RemoteEndpoint> remoteEndpoint(const std::optional<transport::SocketAddress>& address);

class ConnectionIntake : public std::enable_shared_from_this<ConnectionIntake> {
 public:
  // Link start deadline, and the replies and time an idempotency guard of a session keeps.
  static constexpr std::chrono::seconds startDeadline{10};
  static constexpr std::int64_t idempotencyWindow = 256;
  static constexpr std::chrono::seconds idempotencyRetention{120};
  // How long a connection refused a seat may take to send the Hello that hears the refusal.
  static constexpr std::chrono::seconds refusedDeadline{10};
  // How often a pairing connection looks whether the pairing window is still open.
  static constexpr std::chrono::seconds pairingWatchInterval{1};

  ConnectionIntake(concurrency::Executor executor, const AgentComposition& composition,
                   std::shared_ptr<AgentModel> model, std::string agentName);

  // The listener's decision on a peer key, from memory (the gate); a refusal is audited afterwards.
  transport::quic::PeerDecision peerDecision() const;
  transport::quic::PeerDecisionFollowUp afterPeerDecision() const;

  // Serves every connection of the stream, side by side, until it ends or `token` is stopped.
  concurrency::Async<void> acceptConnections(concurrency::AsyncStream<std::shared_ptr<transport::LinkConnection>> connections,
                                             concurrency::CancelToken token);
  concurrency::Async<void> handleConnection(std::shared_ptr<transport::LinkConnection> connection);
  // Returns once every admitted connection's link task has ended (its disconnect written), or after
  // `limit`.
  concurrency::Async<void> waitForLinks(std::chrono::milliseconds limit);

 private:
  struct Admitted;

  static concurrency::Async<void> serveLink(std::shared_ptr<ConnectionIntake> self, std::shared_ptr<Admitted> admitted);
  static concurrency::Async<void> runSession(std::shared_ptr<ConnectionIntake> self, std::shared_ptr<Admitted> admitted,
                                             std::shared_ptr<transport::Channel> channel, agent::SessionRegistry::Token token);
  concurrency::Async<void> refuseBusy(std::shared_ptr<transport::NetworkLink> link, std::int64_t limit);
  concurrency::Async<bool> isStillTrusted(domain::DeviceID device);
  concurrency::Async<bool> mayOpenChannel(std::shared_ptr<Admitted> admitted);
  static void watchDelegationExpiry(std::shared_ptr<Admitted> admitted, wire::Hello hello, Timestamp now,
                                    concurrency::Executor executor);
  static concurrency::TaskHandle watchPairingWindow(std::shared_ptr<ConnectionIntake> self,
                                                    std::shared_ptr<transport::NetworkLink> link);

  concurrency::Executor executor_;
  // The composition's parts the intake reaches; all live as long as the process.
  AgentComposition parts_;
  std::shared_ptr<AgentModel> model_;
  std::string agentName_;
  std::mutex linksMutex_;
  std::vector<concurrency::TaskHandle> links_;
};

}  // namespace qv::app
