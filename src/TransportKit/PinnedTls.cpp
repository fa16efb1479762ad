// TLS over TCP: GnuTLS sessions over a blocking socket, with the QUIC road's credentials, priorities and
// leaf-key checks.
#include "TransportKit/PinnedTls.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <variant>

#include "SecurityKit/PinnedVerification.h"
#include "platform/posix/SystemCalls.h"
#include "TransportKit/quic/TlsSetup.h"

namespace qv::transport::PinnedTLS {

namespace {

// What the verify function of one handshake checks against.
using PeerCheck = std::variant<const quic::PeerDecision*, const qv::Bytes*>;

bool passes(gnutls_session_t session, const PeerCheck& check) {
  const std::vector<qv::Bytes> chain = quic::detail::peerChain(session);
  if (auto* pinned = std::get_if<const qv::Bytes*>(&check)) {
    return security::allowsConnection(security::PinnedVerification::verify(chain, (*pinned)->span()));
  }
  // Only a P-256 leaf can name a device; anything else is refused before the decision.
  std::optional<qv::Bytes> key = security::PinnedVerification::match(chain, {}).presentedKey;
  const quic::PeerDecision& decide = *std::get<const quic::PeerDecision*>(check);
  return key && decide && decide(key->span());
}

ConnectionFailure failureOf(gnutls_session_t session, int status) {
  if (status == GNUTLS_E_PUSH_ERROR || status == GNUTLS_E_PULL_ERROR) {
    return ConnectionFailure{ConnectionFailure::Kind::socket, static_cast<std::uint64_t>(-status)};
  }
  std::uint64_t alert = 0;
  if (status == GNUTLS_E_WARNING_ALERT_RECEIVED || status == GNUTLS_E_FATAL_ALERT_RECEIVED) {
    alert = static_cast<std::uint64_t>(gnutls_alert_get(session));
  } else if (status == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR || status == GNUTLS_E_CERTIFICATE_ERROR ||
             status == GNUTLS_E_NO_CERTIFICATE_FOUND) {
    alert = GNUTLS_A_BAD_CERTIFICATE;
  }
  return ConnectionFailure{ConnectionFailure::Kind::handshakeRefused, alert};
}

}  // namespace

struct Connection::Session {
  platform::posix::UniqueFd socket;
  quic::detail::Credentials credentials;
  gnutls_session_t session = nullptr;
  PeerCheck check;
  bool verified = false;

  // GnuTLS's verify function: runs once per handshake, after the peer proved it holds its key.
  static int verify(gnutls_session_t session) {
    auto& self = *static_cast<Session*>(gnutls_session_get_ptr(session));
    self.verified = passes(session, self.check);
    return self.verified ? 0 : -1;
  }

  ~Session() {
    if (session) gnutls_deinit(session);
  }
};

std::expected<ListenerParameters, PinnedTLSError> listenerParameters(std::shared_ptr<const quic::TlsIdentity> identity,
                                                                    quic::PeerDecision authorize) {
  if (!quic::detail::isLoadable(identity)) return std::unexpected(PinnedTLSError::identityRejected);
  return ListenerParameters{std::move(identity), std::move(authorize)};
}

std::expected<ClientParameters, PinnedTLSError> clientParameters(std::shared_ptr<const quic::TlsIdentity> identity,
                                                                qv::Bytes pinnedAgentKey) {
  if (!quic::detail::isLoadable(identity)) return std::unexpected(PinnedTLSError::identityRejected);
  return ClientParameters{std::move(identity), std::move(pinnedAgentKey)};
}

std::expected<ListenerParameters, PinnedTLSError> listenerParameters(const security::TLSIdentity& identity,
                                                                    quic::PeerDecision authorize) {
  return listenerParameters(quic::detail::transportIdentity(identity), std::move(authorize));
}

std::expected<ClientParameters, PinnedTLSError> clientParameters(const security::TLSIdentity& identity,
                                                                qv::Bytes pinnedAgentKey) {
  return clientParameters(quic::detail::transportIdentity(identity), std::move(pinnedAgentKey));
}

Connection::Connection() : session_(std::make_unique<Session>()) {}
Connection::~Connection() {
  if (session_->session) gnutls_bye(session_->session, GNUTLS_SHUT_WR);
}

std::expected<std::unique_ptr<Connection>, ConnectionFailure> Connection::accept(platform::posix::UniqueFd socket,
                                                                             const ListenerParameters& parameters) {
  PeerCheck check = &parameters.authorize;
  return handshake(std::move(socket), true, parameters.identity.get(), parameters.noDelay, &check);
}

std::expected<std::unique_ptr<Connection>, ConnectionFailure> Connection::connect(platform::posix::UniqueFd socket,
                                                                              const ClientParameters& parameters) {
  PeerCheck check = &parameters.pinnedAgentKey;
  return handshake(std::move(socket), false, parameters.identity.get(), parameters.noDelay, &check);
}

std::expected<std::unique_ptr<Connection>, ConnectionFailure> Connection::handshake(platform::posix::UniqueFd socket, bool server,
                                                                                   const quic::TlsIdentity* identity,
                                                                                   bool noDelay, void* check) {
  std::unique_ptr<Connection> connection(new Connection());
  Session& state = *connection->session_;
  state.socket = std::move(socket);
  state.check = *static_cast<PeerCheck*>(check);
  const ConnectionFailure refused{ConnectionFailure::Kind::handshakeRefused, 0};
  // Best effort: without it the connection still works, only small frames wait longer.
  if (noDelay) {
    [[maybe_unused]] auto set = platform::posix::setSocketOption(state.socket.get(), IPPROTO_TCP, TCP_NODELAY, 1);
  }
  if ((server && !identity) || (identity && !state.credentials.load(*identity))) return std::unexpected(refused);
  // No tickets: every connection meets the peer check, so a revoked device cannot resume its way back.
  const unsigned int flags = (server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_TICKETS;
  if (gnutls_init(&state.session, flags) != 0) return std::unexpected(refused);
  if (!quic::detail::setPriorities(state.session) ||
      gnutls_credentials_set(state.session, GNUTLS_CRD_CERTIFICATE, state.credentials.get()) != 0) {
    return std::unexpected(refused);
  }
  if (server) gnutls_certificate_server_set_request(state.session, GNUTLS_CERT_REQUIRE);
  gnutls_session_set_ptr(state.session, &state);
  gnutls_session_set_verify_function(state.session, &Session::verify);
  gnutls_transport_set_int(state.session, state.socket.get());
  int status = 0;
  do {
    status = gnutls_handshake(state.session);
  } while (status < 0 && gnutls_error_is_fatal(status) == 0);
  if (status < 0) {
    // The peer learns why: bad_certificate for a refused key, and so on.
    if (status != GNUTLS_E_FATAL_ALERT_RECEIVED) gnutls_alert_send_appropriate(state.session, status);
    return std::unexpected(failureOf(state.session, status));
  }
  // A peer that sent no certificate never reaches the verify function: refuse it here too.
  connection->peerChain_ = quic::detail::peerChain(state.session);
  if (connection->peerChain_.empty() || !state.verified) {
    gnutls_alert_send(state.session, GNUTLS_AL_FATAL, GNUTLS_A_CERTIFICATE_REQUIRED);
    return std::unexpected(ConnectionFailure{ConnectionFailure::Kind::handshakeRefused, GNUTLS_A_CERTIFICATE_REQUIRED});
  }
  return connection;
}

std::expected<void, ConnectionFailure> Connection::send(std::span<const std::uint8_t> bytes) {
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const ssize_t sent = gnutls_record_send(session_->session, bytes.data() + offset, bytes.size() - offset);
    if (sent == GNUTLS_E_AGAIN || sent == GNUTLS_E_INTERRUPTED) continue;
    if (sent < 0) return std::unexpected(failureOf(session_->session, static_cast<int>(sent)));
    offset += static_cast<std::size_t>(sent);
  }
  return {};
}

std::expected<qv::Bytes, ConnectionFailure> Connection::receive(std::size_t maxBytes) {
  std::vector<std::uint8_t> buffer(std::max<std::size_t>(maxBytes, 1));
  ssize_t received = 0;
  do {
    received = gnutls_record_recv(session_->session, buffer.data(), buffer.size());
  } while (received == GNUTLS_E_AGAIN || received == GNUTLS_E_INTERRUPTED);
  // Only close_notify ends the stream (zero); a connection cut without it is a failure, not an ending.
  if (received < 0) return std::unexpected(failureOf(session_->session, static_cast<int>(received)));
  buffer.resize(static_cast<std::size_t>(received));
  return qv::Bytes(std::move(buffer));
}

std::optional<qv::Bytes> peerPublicKey(const Connection& connection) {
  if (connection.peerChain().empty()) return std::nullopt;
  return security::PinnedVerification::publicKey(connection.peerChain().front().span());
}

}  // namespace qv::transport::PinnedTLS
