// TLS over loopback TCP with pinned keys: who completes the handshake, who is refused, and the key readers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <future>

#include "support/TestCertificates.h"
#include "SecurityKit/DeviceKeyPair.h"
#include "TransportKit/PinnedTls.h"
#include "platform/posix/SystemCalls.h"

namespace qv::transport {
namespace {

using qv::testing::makeTestIdentity;
using qv::testing::TestIdentity;
using qv::testing::TestKeyKind;

struct Outcome {
  std::expected<std::unique_ptr<PinnedTLS::Connection>, ConnectionFailure> agent;
  std::expected<std::unique_ptr<PinnedTLS::Connection>, ConnectionFailure> device;
};

// One handshake over a fresh loopback TCP connection: the agent accepts on a thread, the device connects.
Outcome handshake(const PinnedTLS::ListenerParameters& listener, const PinnedTLS::ClientParameters& client) {
  namespace posix = qv::platform::posix;
  const auto listening = posix::socket(AF_INET, SOCK_STREAM, 0).value();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_TRUE(posix::bind(listening.get(), reinterpret_cast<sockaddr*>(&address), sizeof address));
  EXPECT_TRUE(posix::listen(listening.get(), 1));
  EXPECT_TRUE(posix::localAddress(listening.get(), reinterpret_cast<sockaddr*>(&address), length));
  auto agentSide = std::async(std::launch::async, [&] {
    auto accepted = posix::accept(listening.get());
    return PinnedTLS::Connection::accept(accepted ? std::move(*accepted) : posix::UniqueFd(), listener);
  });
  auto connecting = posix::socket(AF_INET, SOCK_STREAM, 0).value();
  EXPECT_TRUE(posix::connect(connecting.get(), reinterpret_cast<sockaddr*>(&address), sizeof address));
  auto device = PinnedTLS::Connection::connect(std::move(connecting), client);
  // A refused device closes its socket, so the agent's handshake ends too.
  return Outcome{agentSide.get(), std::move(device)};
}

struct Identities {
  TestIdentity agent = makeTestIdentity(TestKeyKind::p256, "agent");
  TestIdentity device = makeTestIdentity(TestKeyKind::p256, "device");
  TestIdentity stranger = makeTestIdentity(TestKeyKind::p256, "stranger");
  TestIdentity rsa = makeTestIdentity(TestKeyKind::rsa, "rsa");
};

const Identities& identities() {
  static const Identities made;
  return made;
}

class PinnedTlsTest : public ::testing::Test {
 protected:
  PinnedTLS::ListenerParameters listener() {
    auto made = PinnedTLS::listenerParameters(identities().agent.identity, [this](std::span<const std::uint8_t> key) {
      ++decisions;
      return qv::Bytes(key) == identities().device.publicKey;
    });
    EXPECT_TRUE(made.has_value());
    return *made;
  }

  std::atomic<int> decisions{0};
};

TEST_F(PinnedTlsTest, APinnedAgentAndATrustedDeviceTalk) {
  auto client = PinnedTLS::clientParameters(identities().device.identity, identities().agent.publicKey);
  ASSERT_TRUE(client.has_value());
  EXPECT_TRUE(client->noDelay);
  Outcome outcome = handshake(listener(), *client);
  ASSERT_TRUE(outcome.agent.has_value());
  ASSERT_TRUE(outcome.device.has_value());
  EXPECT_EQ(decisions, 1);
  EXPECT_EQ(PinnedTLS::peerPublicKey(**outcome.agent), identities().device.publicKey);
  EXPECT_EQ(PinnedTLS::peerPublicKey(**outcome.device), identities().agent.publicKey);

  ASSERT_TRUE((*outcome.device)->send(qv::Bytes::fromText("over tcp").span()).has_value());
  EXPECT_EQ((*outcome.agent)->receive(64)->asText(), "over tcp");
  outcome.device->reset();
  EXPECT_EQ((*outcome.agent)->receive(64)->size(), 0u);
}

TEST_F(PinnedTlsTest, RefusedHandshakes) {
  struct Case {
    const char* name;
    std::shared_ptr<const quic::TlsIdentity> device;
    qv::Bytes pinned;
    bool deviceRefuses;  // otherwise only the agent refuses: a TLS 1.3 client finishes before its certificate is judged
    int decisions;
  };
  qv::Bytes lastByteDiffers = identities().agent.publicKey;
  lastByteDiffers.data.back() ^= 1;
  const std::vector<Case> cases{
      {"device pins another agent key", identities().device.identity, identities().stranger.publicKey, true, 0},
      {"pinned key differs in its last byte", identities().device.identity, lastByteDiffers, true, 0},
      {"pinned key of another length", identities().device.identity, qv::Bytes{4, 1, 2}, true, 0},
      {"unknown device key", identities().stranger.identity, identities().agent.publicKey, false, 1},
      {"no device certificate", nullptr, identities().agent.publicKey, false, 0},
      {"RSA device certificate", identities().rsa.identity, identities().agent.publicKey, false, 0},
  };
  for (const auto& test : cases) {
    decisions = 0;
    PinnedTLS::ClientParameters client{test.device, test.pinned};
    Outcome outcome = handshake(listener(), client);
    EXPECT_FALSE(outcome.agent.has_value()) << test.name;
    if (test.deviceRefuses) {
      ASSERT_FALSE(outcome.device.has_value()) << test.name;
      EXPECT_EQ(outcome.device.error().kind, ConnectionFailure::Kind::handshakeRefused) << test.name;
    } else if (outcome.device) {
      // The agent's refusal reaches the device at its first read.
      EXPECT_FALSE((*outcome.device)->receive(64).has_value()) << test.name;
    }
    // The decision runs only once the pin held and only for a P-256 leaf.
    EXPECT_EQ(decisions, test.decisions) << test.name;
  }
}

TEST_F(PinnedTlsTest, BuildersTakeTheSecurityLayersIdentity) {
  auto agentPair = security::SoftwareKeyPair::generate();
  auto devicePair = security::SoftwareKeyPair::generate();
  auto agentIdentity = security::DeviceTLSIdentity::make(*agentPair, "agent");
  auto deviceIdentity = security::DeviceTLSIdentity::make(*devicePair, "device");
  ASSERT_TRUE(agentIdentity && deviceIdentity);
  const qv::Bytes deviceKey = devicePair->signingPublicKey();
  auto listen = PinnedTLS::listenerParameters(*agentIdentity, [deviceKey](std::span<const std::uint8_t> key) {
    return qv::Bytes(key) == deviceKey;
  });
  auto client = PinnedTLS::clientParameters(*deviceIdentity, agentPair->signingPublicKey());
  ASSERT_TRUE(listen && client);
  Outcome outcome = handshake(*listen, *client);
  ASSERT_TRUE(outcome.agent && outcome.device);
  EXPECT_EQ(PinnedTLS::peerPublicKey(**outcome.agent), deviceKey);

  auto broken = std::make_shared<quic::TlsIdentity>();
  broken->certificateDer = qv::Bytes{1, 2, 3};
  EXPECT_EQ(PinnedTLS::listenerParameters(broken, {}).error(), PinnedTLSError::identityRejected);
  EXPECT_EQ(PinnedTLS::clientParameters(std::shared_ptr<const quic::TlsIdentity>(), {}).error(), PinnedTLSError::identityRejected);
}

}  // namespace
}  // namespace qv::transport
