// A phone's side of reach from outside the local network, for tests: its own signalling session at a
// rendezvous node under its own key, peer signals sealed for the agent (or, before pairing, inside the
// pairing envelope with its keys), relay reservations at the node and its own relay leg, which it serves
// as a loopback port its QUIC connection goes to.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RendezvousClient/PeerSignal.h"
#include "core/Bytes.h"
#include "core/Time.h"
#include "domain/Identifiers.h"
#include "domain/RendezvousEndpoint.h"
#include "support/DeviceSimulator.h"
#include "support/RendezvousNode.h"

namespace qv::rendezvous {
class RendezvousClient;
}
namespace qv::transport {
class RelayStreamAdapter;
}

namespace qv::testing {

// The test node with its relay entries, and its entry in an owner's list.
struct RelayingNode {
  // `reflect`: "address:port" of each reflection endpoint the node names.
  // `knob`: the node script's knobs ("node,silent-udp", ...).
  explicit RelayingNode(std::string host = "127.0.0.1", std::vector<std::string> reflect = {}, std::string knob = "node")
      : node(certificates, test::RendezvousNode::Options{std::move(knob), std::move(reflect), {}, true, std::move(host)}) {}

  test::NodeCertificates certificates;
  test::RendezvousNode node;

  domain::RendezvousEndpoint endpoint() const;
};

// The phone's own UDP socket for a direct path: it punches towards the agent from its port and carries
// the phone's QUIC connection, which goes to a loopback port of its own, so that the connection leaves
// through the port the phone offered. Make it in the phone's network.
class DirectSocket {
 public:
  // Throws std::runtime_error when a socket cannot be made.
  DirectSocket();
  ~DirectSocket();
  DirectSocket(const DirectSocket&) = delete;
  DirectSocket& operator=(const DirectSocket&) = delete;

  // The port the phone offers (its NAT keeps it, or maps it to another it tells by reflection).
  std::uint16_t port() const { return port_; }
  // Where the phone's QUIC connection goes.
  std::uint16_t loopbackPort() const { return loopbackPort_; }
  // From now on: probes towards the agent every 50 ms until the connection's first datagram, and the
  // connection's datagrams both ways.
  void start(const std::string& address, std::uint16_t port);

 private:
  void run();
  int outside_ = -1, loopback_ = -1, stop_[2] = {-1, -1};
  std::uint16_t port_ = 0, loopbackPort_ = 0;
  std::string peerAddress_;
  std::uint16_t peerPort_ = 0;
  std::thread thread_;
};

class OutsidePhone {
 public:
  // The phone's relay leg as a loopback port, and the offer that names its reservation.
  struct Relay {
    rendezvous::PeerSignal::RelayOffer offer;
    std::uint16_t port = 0;
  };

  OutsidePhone(SimulatedDevices& devices, SimulatedDevice phone, domain::RendezvousEndpoint node);
  ~OutsidePhone();
  OutsidePhone(const OutsidePhone&) = delete;
  OutsidePhone& operator=(const OutsidePhone&) = delete;

  const SimulatedDevice& device() const { return phone_; }

  // A signal of this version sent at `sentAt`, with no offer yet.
  static rendezvous::PeerSignal signalAt(qv::Timestamp sentAt, std::int64_t version = rendezvous::PeerSignal::currentVersion);
  // The body a paired phone sends: the signal sealed for the agent's agreement key.
  qv::Bytes sealed(const rendezvous::PeerSignal& signal, const qv::Bytes& agentAgreementKey) const;
  // The body a phone not yet paired sends: the pairing envelope with its keys around the sealed signal.
  // `claimedSigningKey` puts another signing key in the envelope than the phone's own.
  qv::Bytes introduction(const rendezvous::PeerSignal& signal, const qv::Bytes& agentAgreementKey,
                         std::optional<qv::Bytes> claimedSigningKey = std::nullopt) const;

  // Sends the body to the agent through the node, again while the node knows no such device (the agent
  // registers once it published itself); false when it never was delivered within `limit`.
  bool send(const domain::DeviceID& agent, const qv::Bytes& body, std::chrono::milliseconds limit = std::chrono::seconds(20));

  // The candidates the agent registered at the node; empty while it is not present.
  std::vector<rendezvous::SignalingCandidate> lookUp(const domain::DeviceID& agent);

  // Reserves a relay at the node and brings its stream leg up as a loopback port; a new reservation ends
  // the previous leg.
  std::optional<Relay> reserveRelay();
  // Reserves a relay and offers it in a sealed signal until the node delivers it; the leg's port.
  std::optional<std::uint16_t> offerRelay(const domain::DeviceID& agent, const qv::Bytes& agentAgreementKey);

  // The options of a QUIC connection through the relay leg, within the 1500 bytes the leg carries.
  static DeviceSimulator::Options relayedOptions();
  // The phone addressed at its relay leg.
  SimulatedDevice throughRelay(std::uint16_t port) const;

 private:
  SimulatedDevices& devices_;
  SimulatedDevice phone_;
  std::shared_ptr<rendezvous::RendezvousClient> client_;
  std::shared_ptr<transport::RelayStreamAdapter> adapter_;
};

}  // namespace qv::testing
