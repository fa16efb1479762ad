// The TLS identity in a real handshake: GnuTLS serves it over a socket pair and the client pins the key
// it receives, as the transport's listener and its peers do.
#include <gtest/gtest.h>

#include <gnutls/gnutls.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "SecurityKit/GnuTLSCredentials.h"
#include "SecurityKit/PinnedVerification.h"
#include "SecurityTesting.h"

namespace qv::security {
namespace {

// One side of a handshake over a connected socket; the handshake's status when it ends.
int handshake(gnutls_session_t session, int descriptor) {
  gnutls_set_default_priority(session);
  gnutls_transport_set_int(session, descriptor);
  gnutls_handshake_set_timeout(session, 10000);
  int status = 0;
  do {
    status = gnutls_handshake(session);
  } while (status < 0 && gnutls_error_is_fatal(status) == 0);
  return status;
}

TEST(TLSHandshake, ClientPinsTheServedKey) {
  const auto pair = SoftwareKeyPair::generate();
  const auto identity = DeviceTLSIdentity::make(*pair, deviceID(pair->signingPublicKey().span()).rawValue);
  ASSERT_TRUE(identity);
  auto credentials = GnuTLSCredentials::make(*identity);
  ASSERT_TRUE(credentials);

  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);

  gnutls_session_t server = nullptr;
  ASSERT_EQ(gnutls_init(&server, GNUTLS_SERVER), 0);
  gnutls_credentials_set(server, GNUTLS_CRD_CERTIFICATE, credentials->native());
  int serverStatus = -1;
  std::thread serving([&] { serverStatus = handshake(server, sockets[0]); });

  gnutls_certificate_credentials_t clientCredentials = nullptr;
  gnutls_certificate_allocate_credentials(&clientCredentials);
  gnutls_session_t client = nullptr;
  ASSERT_EQ(gnutls_init(&client, GNUTLS_CLIENT), 0);
  gnutls_credentials_set(client, GNUTLS_CRD_CERTIFICATE, clientCredentials);
  const int clientStatus = handshake(client, sockets[1]);
  serving.join();
  EXPECT_EQ(clientStatus, 0) << gnutls_strerror(clientStatus);
  EXPECT_EQ(serverStatus, 0) << gnutls_strerror(serverStatus);

  unsigned int count = 0;
  const gnutls_datum_t* peers = gnutls_certificate_get_peers(client, &count);
  std::vector<qv::Bytes> chain;
  for (unsigned int index = 0; index < count; ++index)
    chain.emplace_back(std::span<const std::uint8_t>(peers[index].data, peers[index].size));
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0], identity->certificate);
  EXPECT_EQ(PinnedVerification::verify(chain, pair->signingPublicKey().span()), PinnedVerdict::matched);
  EXPECT_EQ(PinnedVerification::verify(chain, SoftwareKeyPair::generate()->signingPublicKey().span()),
            PinnedVerdict::keyMismatch);

  gnutls_deinit(client);
  gnutls_deinit(server);
  gnutls_certificate_free_credentials(clientCredentials);
  ::close(sockets[0]);
  ::close(sockets[1]);
}

}  // namespace
}  // namespace qv::security
