// The pinned QUIC parameters: TLS 1.3, one application protocol, a required peer certificate, and a peer
// check that looks only at the key of the peer's leaf certificate.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "core/Bytes.h"
#include "SecurityKit/TLSIdentity.h"
#include "TransportKit/LinkConnection.h"
#include "TransportKit/quic/QuicConfig.h"

namespace qv::transport {

enum class PinnedQuicError { identityRejected };

namespace PinnedQUIC {

inline constexpr std::string_view alpn = quic::applicationProtocol;
inline constexpr std::chrono::seconds idleTimeout{120};
// For QUIC carried through a relay; nothing in the agent reads it.
inline constexpr std::size_t relayMaxUDPPayloadSize = 1200;

// The listener's parameters. `authorize` is the certificate decision over the peer's 65-byte key; it runs
// inside the handshake, after the peer proved it holds the key, and must answer from memory at once.
std::expected<quic::ListenerConfig, PinnedQuicError> listenerParameters(std::shared_ptr<const quic::TlsIdentity> identity,
                                                                       quic::PeerDecision authorize);
// The agent's way: the listener presents the certificate the security layer made over the agent's own
// signing key.
std::expected<quic::ListenerConfig, PinnedQuicError> listenerParameters(const security::TLSIdentity& identity,
                                                                       quic::PeerDecision authorize);

// A device's parameters: the agent's leaf key must equal `pinnedAgentKey` byte for byte.
std::expected<quic::ClientConfig, PinnedQuicError> clientParameters(std::shared_ptr<const quic::TlsIdentity> identity,
                                                                   qv::Bytes pinnedAgentKey,
                                                                   std::optional<std::size_t> maxUDPPayloadSize = std::nullopt);
std::expected<quic::ClientConfig, PinnedQuicError> clientParameters(const security::TLSIdentity& identity,
                                                                   qv::Bytes pinnedAgentKey,
                                                                   std::optional<std::size_t> maxUDPPayloadSize = std::nullopt);

// The key of the peer's leaf certificate, once the handshake proved it.
std::optional<qv::Bytes> peerPublicKey(const LinkConnection& connection);

}  // namespace PinnedQUIC

}  // namespace qv::transport
