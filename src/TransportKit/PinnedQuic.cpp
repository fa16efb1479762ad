// Building the pinned parameters and checking the identity they carry.
#include "TransportKit/PinnedQuic.h"

#include "TransportKit/quic/TlsSetup.h"

namespace qv::transport::PinnedQUIC {

std::expected<quic::ListenerConfig, PinnedQuicError> listenerParameters(std::shared_ptr<const quic::TlsIdentity> identity,
                                                                       quic::PeerDecision authorize) {
  if (!quic::detail::isLoadable(identity)) return std::unexpected(PinnedQuicError::identityRejected);
  quic::ListenerConfig config;
  config.identity = std::move(identity);
  config.decide = std::move(authorize);
  config.idleTimeout = idleTimeout;
  return config;
}

std::expected<quic::ClientConfig, PinnedQuicError> clientParameters(std::shared_ptr<const quic::TlsIdentity> identity,
                                                                   qv::Bytes pinnedAgentKey,
                                                                   std::optional<std::size_t> maxUDPPayloadSize) {
  if (!quic::detail::isLoadable(identity)) return std::unexpected(PinnedQuicError::identityRejected);
  quic::ClientConfig config;
  config.identity = std::move(identity);
  config.pinnedAgentKey = std::move(pinnedAgentKey);
  config.idleTimeout = idleTimeout;
  config.maxUdpPayloadSize = maxUDPPayloadSize;
  return config;
}

std::expected<quic::ListenerConfig, PinnedQuicError> listenerParameters(const security::TLSIdentity& identity,
                                                                       quic::PeerDecision authorize) {
  return listenerParameters(quic::detail::transportIdentity(identity), std::move(authorize));
}

std::expected<quic::ClientConfig, PinnedQuicError> clientParameters(const security::TLSIdentity& identity,
                                                                   qv::Bytes pinnedAgentKey,
                                                                   std::optional<std::size_t> maxUDPPayloadSize) {
  return clientParameters(quic::detail::transportIdentity(identity), std::move(pinnedAgentKey), maxUDPPayloadSize);
}

std::optional<qv::Bytes> peerPublicKey(const LinkConnection& connection) { return connection.peerPublicKey(); }

}  // namespace qv::transport::PinnedQUIC
