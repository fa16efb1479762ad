// Database server connections over POSIX TCP sockets and GnuTLS.
#include "DatabaseService/servers/ServerTransport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "DatabaseService/mysql/MySQLPackets.h"
#include "DatabaseService/mysql/MySQLSignIn.h"
#include "core/Error.h"
#include "SecurityKit/GnuTLSMemory.h"
#include "platform/posix/UniqueFd.h"

namespace qv::databases {
namespace {

namespace Case = domain::DatabaseErrorCase;
using Deadline = ServerTransport::Deadline;

constexpr std::size_t largestRead = 262'144;
constexpr std::array<std::uint8_t, 8> postgresSSLRequest = {0, 0, 0, 8, 0x04, 0xD2, 0x16, 0x2F};

domain::DatabaseError connectionFailed(std::string message) {
  return Case::connectionFailed{std::move(message)};
}
domain::DatabaseError tlsFailed(std::string message) {
  return Case::tlsFailed{std::move(message)};
}
domain::DatabaseError systemFailure(int error) {
  return connectionFailed(std::strerror(error));
}

// Milliseconds left before the deadline, for poll: never negative, at most a day.
int remainingMilliseconds(Deadline deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
          .count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, 86'400'000));
}

// Waits until the socket is ready for `events`: true when ready (or hung up), false at the deadline.
bool waitFor(int descriptor, short events, std::optional<Deadline> deadline) {
  for (;;) {
    pollfd entry{descriptor, events, 0};
    const int ready = ::poll(&entry, 1, deadline ? remainingMilliseconds(*deadline) : -1);
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;
  }
}

bool isAddressLiteral(const std::string& host) {
  in6_addr address{};
  return ::inet_pton(AF_INET, host.c_str(), &address) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

std::expected<platform::posix::UniqueFd, domain::DatabaseError> openSocket(const ServerEndpoint& endpoint,
                                                                           Deadline deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const auto port = std::to_string(endpoint.port);
  if (const int status = ::getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found); status != 0)
    return std::unexpected(
        connectionFailed(fmt::format("the server name could not be resolved ({})", status)));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
  domain::DatabaseError failure = connectionFailed("the server name could not be resolved (0)");
  for (const auto* address = addresses.get(); address != nullptr; address = address->ai_next) {
    platform::posix::UniqueFd socket(::socket(
        address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol));
    if (!socket) return std::unexpected(systemFailure(errno));
    if (::connect(socket.get(), address->ai_addr, address->ai_addrlen) != 0 && errno != EINPROGRESS) {
      failure = systemFailure(errno);
      continue;
    }
    if (!waitFor(socket.get(), POLLOUT, deadline))
      return std::unexpected(connectionFailed("the server did not answer in time"));
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) {
      failure = systemFailure(error);
      continue;
    }
    const int on = 1;
    const int idle = 30;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    return socket;
  }
  return std::unexpected(failure);
}

}  // namespace

struct ServerTransport::Connection {
  platform::posix::UniqueFd socket;
  gnutls_certificate_credentials_t credentials = nullptr;
  gnutls_session_t session = nullptr;
  std::vector<std::uint8_t> scratch = std::vector<std::uint8_t>(largestRead);

  ~Connection() {
    if (session != nullptr) gnutls_deinit(session);
    if (credentials != nullptr) gnutls_certificate_free_credentials(credentials);
  }

  std::expected<void, domain::DatabaseError> sendPlain(std::span<const std::uint8_t> bytes) {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
      const auto sent = ::send(socket.get(), bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
      if (sent >= 0) {
        offset += static_cast<std::size_t>(sent);
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        waitFor(socket.get(), POLLOUT, std::nullopt);
      } else if (errno != EINTR) {
        return std::unexpected(systemFailure(errno));
      }
    }
    return {};
  }

  std::expected<std::size_t, domain::DatabaseError> readPlain(std::uint8_t* into, std::size_t size,
                                                              Deadline deadline) {
    for (;;) {
      const auto received = ::recv(socket.get(), into, size, 0);
      if (received > 0) return static_cast<std::size_t>(received);
      if (received == 0) return std::unexpected(connectionFailed("the server closed the connection"));
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(systemFailure(errno));
      if (!waitFor(socket.get(), POLLIN, deadline)) return std::unexpected(Case::timedOut{});
    }
  }

  std::expected<void, domain::DatabaseError> startTLS(const ServerEndpoint& endpoint, Deadline deadline) {
    if (gnutls_certificate_allocate_credentials(&credentials) < 0)
      return std::unexpected(tlsFailed("TLS is not available"));
    const bool verified = endpoint.encryption == domain::DatabaseEncryption::verified;
    if (verified) {
      gnutls_certificate_set_x509_system_trust(credentials);
      // Entries that are not DER certificates are skipped; the others are anchors beside the system's.
      for (const auto& root : endpoint.rootCertificates) {
        const gnutls_datum_t datum{const_cast<unsigned char*>(root.begin()),
                                   static_cast<unsigned int>(root.size())};
        gnutls_certificate_set_x509_trust_mem(credentials, &datum, GNUTLS_X509_FMT_DER);
      }
    }
    if (gnutls_init(&session, GNUTLS_CLIENT | GNUTLS_NONBLOCK | GNUTLS_NO_SIGNAL) < 0 ||
        gnutls_priority_set_direct(session, "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2", nullptr) < 0 ||
        gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials) < 0)
      return std::unexpected(tlsFailed("TLS is not available"));
    if (!isAddressLiteral(endpoint.host))
      gnutls_server_name_set(session, GNUTLS_NAME_DNS, endpoint.host.data(), endpoint.host.size());
    if (verified) gnutls_session_set_verify_cert(session, endpoint.host.c_str(), 0);
    gnutls_transport_set_int(session, socket.get());
    for (;;) {
      const int status = gnutls_handshake(session);
      if (status == GNUTLS_E_SUCCESS) return {};
      if (status == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR) {
        gnutls_datum_t text{};
        gnutls_certificate_verification_status_print(gnutls_session_get_verify_cert_status(session),
                                                     GNUTLS_CRT_X509, &text, 0);
        std::string message = text.data != nullptr ? reinterpret_cast<const char*>(text.data) : "";
        security::freeGnuTLS(text.data);
        return std::unexpected(tlsFailed(message.empty() ? gnutls_strerror(status) : message));
      }
      if (gnutls_error_is_fatal(status) != 0) return std::unexpected(tlsFailed(gnutls_strerror(status)));
      const short direction = gnutls_record_get_direction(session) == 1 ? POLLOUT : POLLIN;
      if (!waitFor(socket.get(), direction, deadline))
        return std::unexpected(connectionFailed("the server did not answer in time"));
    }
  }

  std::expected<void, domain::DatabaseError> sendTLS(std::span<const std::uint8_t> bytes) {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
      const auto sent = gnutls_record_send(session, bytes.data() + offset, bytes.size() - offset);
      if (sent >= 0) {
        offset += static_cast<std::size_t>(sent);
      } else if (sent == GNUTLS_E_AGAIN || sent == GNUTLS_E_INTERRUPTED) {
        waitFor(socket.get(), POLLOUT, std::nullopt);
      } else {
        return std::unexpected(connectionFailed(gnutls_strerror(static_cast<int>(sent))));
      }
    }
    return {};
  }

  std::expected<std::size_t, domain::DatabaseError> readTLS(std::uint8_t* into, std::size_t size,
                                                            Deadline deadline) {
    for (;;) {
      const auto received = gnutls_record_recv(session, into, size);
      if (received > 0) return static_cast<std::size_t>(received);
      if (received == 0) return std::unexpected(connectionFailed("the server closed the connection"));
      if (received != GNUTLS_E_AGAIN && received != GNUTLS_E_INTERRUPTED)
        return std::unexpected(connectionFailed(gnutls_strerror(static_cast<int>(received))));
      if (!waitFor(socket.get(), POLLIN, deadline)) return std::unexpected(Case::timedOut{});
    }
  }

  std::expected<void, domain::DatabaseError> readExactly(std::uint8_t* into, std::size_t size, Deadline deadline) {
    for (std::size_t done = 0; done < size;) {
      auto read = readPlain(into + done, size - done, deadline);
      if (!read) {
        if (std::holds_alternative<Case::timedOut>(read.error()))
          return std::unexpected(connectionFailed("the server did not answer in time"));
        return std::unexpected(read.error());
      }
      done += *read;
    }
    return {};
  }

  // Reads the greeting in the clear and, when the server offers TLS, sends the SSL request.
  std::expected<qv::Bytes, domain::DatabaseError> mysqlGreeting(Deadline deadline) {
    std::array<std::uint8_t, 4> header{};
    QV_TRY_VOID(readExactly(header.data(), header.size(), deadline));
    const std::size_t length = header[0] | (header[1] << 8) | (header[2] << 16);
    if (length == 0 || length > 1024)
      return std::unexpected(connectionFailed("the server's greeting is not MySQL protocol 10"));
    qv::Bytes payload{std::vector<std::uint8_t>(length)};
    QV_TRY_VOID(readExactly(payload.data.data(), length, deadline));
    const auto handshake = MySQLHandshake::fromGreeting(payload.span());
    if (!handshake) return std::unexpected(handshake.error());
    if ((handshake->capabilities & MySQLSignIn::clientSSL) == 0)
      return std::unexpected(tlsFailed("the server does not accept TLS connections"));
    const auto request = MySQLPacketBuffer::frame(MySQLSignIn::sslRequest(*handshake).span(), 1);
    QV_TRY_VOID(sendPlain(request.span()));
    return payload;
  }
};

ServerTransport::ServerTransport(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

ServerTransport::~ServerTransport() {
  close();
}

std::expected<std::unique_ptr<ServerTransport>, domain::DatabaseError> ServerTransport::connect(
    const ServerEndpoint& endpoint, TLSPrelude prelude, Deadline deadline) {
  if (endpoint.port < 1 || endpoint.port > 65'535)
    return std::unexpected(connectionFailed(fmt::format("port {} is out of range", endpoint.port)));
  auto connection = std::make_unique<Connection>();
  auto socket = openSocket(endpoint, deadline);
  if (!socket) return std::unexpected(socket.error());
  connection->socket = std::move(*socket);
  std::optional<qv::Bytes> greetingSeen;
  if (endpoint.encryption != domain::DatabaseEncryption::none) {
    switch (prelude) {
      case TLSPrelude::postgres: {
        if (auto sent = connection->sendPlain(postgresSSLRequest); !sent)
          return std::unexpected(sent.error());
        std::uint8_t answer = 0;
        auto read = connection->readPlain(&answer, 1, deadline);
        if (!read) {
          if (std::holds_alternative<Case::timedOut>(read.error()))
            return std::unexpected(connectionFailed("the server did not answer in time"));
          return std::unexpected(read.error());
        }
        if (answer != 'S') return std::unexpected(tlsFailed("the server does not accept TLS connections"));
        break;
      }
      case TLSPrelude::mysql: {
        auto greeting = connection->mysqlGreeting(deadline);
        if (!greeting) return std::unexpected(greeting.error());
        greetingSeen = std::move(*greeting);
        break;
      }
    }
    if (auto started = connection->startTLS(endpoint, deadline); !started)
      return std::unexpected(started.error());
  }
  std::unique_ptr<ServerTransport> transport(new ServerTransport(std::move(connection)));
  transport->greeting_ = std::move(greetingSeen);
  return transport;
}

std::expected<void, domain::DatabaseError> ServerTransport::send(std::span<const std::uint8_t> bytes) {
  if (closed_.load()) return std::unexpected(connectionFailed("the connection was closed"));
  return connection_->session != nullptr ? connection_->sendTLS(bytes) : connection_->sendPlain(bytes);
}

std::expected<qv::Bytes, domain::DatabaseError> ServerTransport::receive(Deadline deadline) {
  if (closed_.load()) return std::unexpected(connectionFailed("the connection was closed"));
  auto& scratch = connection_->scratch;
  auto read = connection_->session != nullptr
                  ? connection_->readTLS(scratch.data(), scratch.size(), deadline)
                  : connection_->readPlain(scratch.data(), scratch.size(), deadline);
  if (!read) {
    if (closed_.load()) return std::unexpected(connectionFailed("the connection was closed"));
    return std::unexpected(read.error());
  }
  return qv::Bytes(std::span<const std::uint8_t>(scratch.data(), *read));
}

void ServerTransport::close() {
  if (closed_.exchange(true)) return;
  // Wakes a receive or send waiting on another thread; the descriptor is released with the transport.
  if (connection_ && connection_->socket) ::shutdown(connection_->socket.get(), SHUT_RDWR);
}

}  // namespace qv::databases
