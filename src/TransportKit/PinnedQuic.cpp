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

std::shared_ptr<const quic::TlsIdentity> converted(const security::TLSIdentity& identity) {
  auto made = std::make_shared<quic::TlsIdentity>();
  made->certificateDer = identity.certificate;
  made->privateKeyDer = qv::SecretBytes(identity.privateKey.reveal());
  return made;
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

std::expected<quic::ListenerConfig, PinnedQuicError> listenerParameters(const security::TLSIdentity& identity,
                                                                       quic::PeerDecision authorize) {
  return listenerParameters(converted(identity), std::move(authorize));
}

std::expected<quic::ClientConfig, PinnedQuicError> clientParameters(const security::TLSIdentity& identity,
                                                                   qv::Bytes pinnedAgentKey,
                                                                   std::optional<std::size_t> maxUDPPayloadSize) {
  return clientParameters(converted(identity), std::move(pinnedAgentKey), maxUDPPayloadSize);
}

std::optional<qv::Bytes> peerPublicKey(const LinkConnection& connection) { return connection.peerPublicKey(); }

}  // namespace qv::transport::PinnedQUIC
