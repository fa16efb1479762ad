// TLS over TCP with the same pinning as the QUIC road: TLS 1.3, a certificate required from the peer, and
// a peer check that looks only at the key of the peer's leaf certificate. Offered for the device side.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "core/Bytes.h"
#include "SecurityKit/TLSIdentity.h"
#include "TransportKit/LinkConnection.h"
#include "TransportKit/quic/QuicConfig.h"
#include "platform/posix/UniqueFd.h"

namespace qv::transport {

enum class PinnedTLSError { identityRejected };

namespace PinnedTLS {

// A listener's parameters. `authorize` runs inside the handshake, after the peer proved it holds the key,
// and must answer from memory at once.
struct ListenerParameters {
  std::shared_ptr<const quic::TlsIdentity> identity;
  quic::PeerDecision authorize;
  bool noDelay = true;
};

// A client's parameters: the agent's leaf key must equal `pinnedAgentKey` byte for byte.
struct ClientParameters {
  // None presents no certificate (a listener refuses that).
  std::shared_ptr<const quic::TlsIdentity> identity;
  qv::Bytes pinnedAgentKey;
  bool noDelay = true;
};

std::expected<ListenerParameters, PinnedTLSError> listenerParameters(const security::TLSIdentity& identity,
                                                                    quic::PeerDecision authorize);
std::expected<ClientParameters, PinnedTLSError> clientParameters(const security::TLSIdentity& identity,
                                                                qv::Bytes pinnedAgentKey);
// The same from an identity the transport already holds.
std::expected<ListenerParameters, PinnedTLSError> listenerParameters(std::shared_ptr<const quic::TlsIdentity> identity,
                                                                    quic::PeerDecision authorize);
std::expected<ClientParameters, PinnedTLSError> clientParameters(std::shared_ptr<const quic::TlsIdentity> identity,
                                                                qv::Bytes pinnedAgentKey);

// One TLS session over a connected TCP socket, which it owns. Its calls block: run them where blocking
// is allowed.
class Connection {
 public:
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs the handshake on `socket`, which the connection then owns; it is closed when the handshake fails.
  static std::expected<std::unique_ptr<Connection>, ConnectionFailure> accept(platform::posix::UniqueFd socket,
                                                                             const ListenerParameters& parameters);
  static std::expected<std::unique_ptr<Connection>, ConnectionFailure> connect(platform::posix::UniqueFd socket,
                                                                              const ClientParameters& parameters);

  std::expected<void, ConnectionFailure> send(std::span<const std::uint8_t> bytes);
  // Up to `maxBytes` bytes; an empty result once the peer closed.
  std::expected<qv::Bytes, ConnectionFailure> receive(std::size_t maxBytes);

  // The certificates the peer presented, leaf first, as DER.
  const std::vector<qv::Bytes>& peerChain() const { return peerChain_; }

 private:
  struct Session;
  Connection();
  static std::expected<std::unique_ptr<Connection>, ConnectionFailure> handshake(platform::posix::UniqueFd socket,
                                                                                 bool server,
                                                                                 const quic::TlsIdentity* identity,
                                                                                 bool noDelay, void* check);

  std::unique_ptr<Session> session_;
  std::vector<qv::Bytes> peerChain_;
};

// The key of the peer's leaf certificate: 65 bytes, or nothing when there is no leaf or it is not a P-256 key.
std::optional<qv::Bytes> peerPublicKey(const Connection& connection);

}  // namespace PinnedTLS

}  // namespace qv::transport
