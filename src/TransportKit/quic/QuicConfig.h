// What the QUIC listener and client are made with: identity, peer decision, time-outs and windows.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/Bytes.h"

namespace qv::transport {
class AddressViabilityMonitor;
}

namespace qv::transport::quic {

// The one application protocol both sides speak.
inline constexpr std::string_view applicationProtocol = "quorvantel/1";
inline constexpr std::chrono::milliseconds defaultIdleTimeout{120000};

// A certificate and its private key, both DER (the key as PKCS#8 or in its algorithm's own form).
struct TlsIdentity {
  qv::Bytes certificateDer;
  qv::SecretBytes privateKeyDer;
};

// The certificate decision: runs on the QUIC thread inside the handshake, after the peer proved it holds
// the key, over data already in memory. It must not block or do I/O. True admits the peer.
using PeerDecision = std::function<bool(std::span<const std::uint8_t> peerKey)>;
// Whatever the decision leads to (journal lines, pairing prompts) runs here, off the QUIC thread.
using PeerDecisionFollowUp = std::function<void(qv::Bytes peerKey, bool admitted)>;

struct ListenerConfig {
  std::shared_ptr<const TlsIdentity> identity;
  PeerDecision decide;
  PeerDecisionFollowUp afterDecision;
  std::chrono::milliseconds idleTimeout = defaultIdleTimeout;
  std::string bindAddress = "::";
  std::uint16_t port = 0;
  // Stateless reset tokens are derived from this; a listener restarted with the same secret can reset
  // connections its predecessor forgot. Empty: a random one.
  std::optional<std::array<std::uint8_t, 32>> statelessResetSecret;
  // Bytes the peer may send ahead of what the reader has taken. Beside each link's inbound budget this is
  // what a peer that floods can make the agent hold; 4 MiB still keeps uploads at full speed.
  std::uint64_t streamWindow = 4 * 1024 * 1024;
  // Bytes of our own that may wait unacknowledged before send() holds its caller back.
  std::uint64_t sendBuffer = 8 * 1024 * 1024;
  // Established connections.
  std::size_t maxConnections = 256;
  // Handshakes in progress have caps of their own, overall and per source address, so half-open
  // connections never keep a device out; from `retryFrom` handshakes on, a new Initial without an
  // address validation token is answered with a Retry and costs no state until its sender proves its
  // address.
  std::size_t maxHandshakes = 64;
  std::size_t maxHandshakesPerAddress = 8;
  std::size_t retryFrom = 16;
  // Established connections of one device key.
  std::size_t maxLinksPerKey = 16;
  // Connections kept after their close for the closing period, answering their peer's late packets.
  std::size_t maxClosing = 256;
  // Judges each connection's path also by its local address; none: the listener follows rtnetlink itself.
  std::shared_ptr<AddressViabilityMonitor> addressMonitor;
  // True for a loopback peer's port that belongs to a relay splice: its datagrams cross a node to a device
  // outside, so it gets the datagram size of an outside path and not the loopback's 64 KiB. Called on the
  // QUIC thread; must not block.
  std::function<bool(std::uint16_t peerPort)> isRelayedLoopbackPeer;
};

struct ClientConfig {
  // The device's certificate; none presents no certificate (the listener refuses that).
  std::shared_ptr<const TlsIdentity> identity;
  // The agent's signing key from pairing; the server's leaf key must equal it byte for byte.
  qv::Bytes pinnedAgentKey;
  std::vector<std::string> alpn{std::string(applicationProtocol)};
  std::chrono::milliseconds idleTimeout = defaultIdleTimeout;
  std::optional<std::size_t> maxUdpPayloadSize;
  std::string localAddress;  // empty: any
  std::uint64_t streamWindow = 6 * 1024 * 1024;
  std::uint64_t sendBuffer = 8 * 1024 * 1024;
  // Judges the connection's path also by its local address; none: the connection's own word only.
  std::shared_ptr<AddressViabilityMonitor> addressMonitor;
  // Test peers only: present the certificate with a private key that does not belong to it.
  bool presentForeignKey = false;
  // Test peers only: offer resumption like a client that would keep tickets, and report each ticket the
  // server sends.
  bool offerResumption = false;
  std::function<void()> onSessionTicket;
};

}  // namespace qv::transport::quic
