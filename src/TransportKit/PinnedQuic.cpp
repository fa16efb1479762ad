// Building the pinned parameters and checking the identity they carry.
#include "TransportKit/PinnedQuic.h"

#include "TransportKit/quic/TlsSetup.h"

namespace qv::transport::PinnedQUIC {

namespace {

bool acceptable(const std::shared_ptr<const quic::TlsIdentity>& identity) {
  if (!identity) return false;
  quic::detail::Credentials credentials;
  return credentials.load(*identity);
}

}  // namespace

std::expected<quic::ListenerConfig, PinnedQuicError> listenerParameters(std::shared_ptr<const quic::TlsIdentity> identity,
                                                                       quic::PeerDecision authorize) {
  if (!acceptable(identity)) return std::unexpected(PinnedQuicError::identityRejected);
  quic::ListenerConfig config;
  config.identity = std::move(identity);
  config.decide = std::move(authorize);
  config.idleTimeout = idleTimeout;
  return config;
}

std::expected<quic::ClientConfig, PinnedQuicError> clientParameters(std::shared_ptr<const quic::TlsIdentity> identity,
                                                                   qv::Bytes pinnedAgentKey,
                                                                   std::optional<std::size_t> maxUDPPayloadSize) {
  if (!acceptable(identity)) return std::unexpected(PinnedQuicError::identityRejected);
  quic::ClientConfig config;
  config.identity = std::move(identity);
  config.pinnedAgentKey = std::move(pinnedAgentKey);
  config.idleTimeout = idleTimeout;
  config.maxUdpPayloadSize = maxUDPPayloadSize;
  return config;
}

std::optional<qv::Bytes> peerPublicKey(const LinkConnection& connection) { return connection.peerPublicKey(); }

}  // namespace qv::transport::PinnedQUIC
