// The agent's QUIC listener against the project's client over loopback: who is admitted, who is refused
// and where, idle time-out, stateless reset, replies from the address a datagram arrived on, bulk
// transfer, flow control and the size of the datagrams between two ends on this machine.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Concurrency/AsyncStream.h"
#include "support/QuicLoopback.h"
#include "support/TestCertificates.h"
#include "SecurityKit/DeviceKeyPair.h"
#include "SecurityKit/TLSIdentity.h"
#include "TransportKit/PinnedQuic.h"

namespace qv::transport::quic {
namespace {

using concurrency::Async;
using qv::testing::BackgroundContext;
using qv::testing::ClientAttempt;
using qv::testing::connectClient;
using qv::testing::makeTestIdentity;
using qv::testing::TestIdentity;
using qv::testing::TestKeyKind;

struct Identities {
  TestIdentity agent = makeTestIdentity(TestKeyKind::p256, "agent");
  TestIdentity device = makeTestIdentity(TestKeyKind::p256, "device");
  TestIdentity stranger = makeTestIdentity(TestKeyKind::p256, "stranger");
  TestIdentity p384 = makeTestIdentity(TestKeyKind::p384, "p384");
  TestIdentity rsa = makeTestIdentity(TestKeyKind::rsa, "rsa");
};

const Identities& identities() {
  static const Identities made;
  return made;
}

std::uint8_t patternByte(std::uint64_t offset) {
  return static_cast<std::uint8_t>((offset * 7 + (offset >> 13)) & 0xff);
}

// Passes datagrams between one client and the listener on 127.0.0.1, noting the largest each way and the
// connection ID the listener chose, so the test can also speak for the client.
class DatagramRelay {
 public:
  explicit DatagramRelay(std::uint16_t listenerPort) {
    front_ = boundSocket();
    back_ = boundSocket();
    sockaddr_in listener = loopback(listenerPort);
    ::connect(back_, reinterpret_cast<sockaddr*>(&listener), sizeof listener);
    thread_ = std::thread([this] { run(); });
  }
  ~DatagramRelay() {
    stop_ = true;
    thread_.join();
    ::close(front_);
    ::close(back_);
  }

  std::uint16_t port() const {
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(front_, reinterpret_cast<sockaddr*>(&bound), &length);
    return ntohs(bound.sin_port);
  }
  std::size_t largestTowardsListener() const { return towardsListener_; }
  std::size_t largestTowardsClient() const { return towardsClient_; }

  // A short-header packet of the client's connection, as a client sends right after its Finished; the
  // listener's answer (kept from the client): its close again (a long header), or a stateless reset.
  std::vector<std::uint8_t> probe() {
    std::vector<std::uint8_t> packet(60, 0x5a);
    {
      std::lock_guard lock(mutex_);
      if (listenerID_.empty()) return {};
      packet[0] = 0x40 | 0x01;
      std::copy(listenerID_.begin(), listenerID_.end(), packet.begin() + 1);
      probing_ = true;
      answer_.clear();
    }
    ::send(back_, packet.data(), packet.size(), 0);
    for (int round = 0; round < 200; ++round) {
      {
        std::lock_guard lock(mutex_);
        if (!answer_.empty()) return answer_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
  }

 private:
  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }
  static int boundSocket() {
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any = loopback(0);
    ::bind(descriptor, reinterpret_cast<sockaddr*>(&any), sizeof any);
    return descriptor;
  }

  void run() {
    std::vector<std::uint8_t> buffer(65536);
    sockaddr_in client{};
    socklen_t clientLength = 0;
    while (!stop_) {
      pollfd watched[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
      if (::poll(watched, 2, 20) <= 0) continue;
      if (watched[0].revents & POLLIN) {
        clientLength = sizeof client;
        const ssize_t got = ::recvfrom(front_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&client),
                                       &clientLength);
        if (got > 0) {
          towardsListener_ = std::max(towardsListener_.load(), static_cast<std::size_t>(got));
          ::send(back_, buffer.data(), static_cast<std::size_t>(got), 0);
        }
      }
      if ((watched[1].revents & POLLIN) && clientLength > 0) {
        const ssize_t got = ::recv(back_, buffer.data(), buffer.size(), 0);
        if (got > 0 && !keptForProbe(buffer, static_cast<std::size_t>(got))) {
          towardsClient_ = std::max(towardsClient_.load(), static_cast<std::size_t>(got));
          ::sendto(front_, buffer.data(), static_cast<std::size_t>(got), 0, reinterpret_cast<sockaddr*>(&client),
                   clientLength);
        }
      }
    }
  }

  // Learns the listener's connection ID from its first long-header packet (flags, version, DCID length
  // and DCID, SCID length and SCID); true when the datagram answers a probe and stays here.
  bool keptForProbe(const std::vector<std::uint8_t>& buffer, std::size_t length) {
    std::lock_guard lock(mutex_);
    if (probing_) {
      answer_.assign(buffer.begin(), buffer.begin() + static_cast<long>(length));
      probing_ = false;
      return true;
    }
    if (listenerID_.empty() && length > 7 && (buffer[0] & 0x80)) {
      const std::size_t scidAt = 6 + buffer[5];
      if (scidAt < length && scidAt + 1 + buffer[scidAt] <= length)
        listenerID_.assign(buffer.begin() + static_cast<long>(scidAt) + 1,
                           buffer.begin() + static_cast<long>(scidAt + 1 + buffer[scidAt]));
    }
    return false;
  }

  int front_ = -1;
  int back_ = -1;
  std::mutex mutex_;
  std::vector<std::uint8_t> listenerID_;
  bool probing_ = false;
  std::vector<std::uint8_t> answer_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> towardsListener_{0};
  std::atomic<std::size_t> towardsClient_{0};
  std::thread thread_;
};

class QuicLoopbackTest : public ::testing::Test {
 protected:
  QuicLoopbackTest() { trusted_.insert(identities().device.publicKey.data); }
  ~QuicLoopbackTest() override {
    if (listener_) listener_->stop();
  }

  ListenerConfig listenerConfig() {
    ListenerConfig config;
    config.identity = identities().agent.identity;
    config.bindAddress = "::";
    config.decide = [this](std::span<const std::uint8_t> key) {
      std::lock_guard lock(mutex_);
      return trusted_.contains(std::vector<std::uint8_t>(key.begin(), key.end()));
    };
    config.afterDecision = [this](qv::Bytes key, bool admitted) {
      std::lock_guard lock(mutex_);
      followUps_.emplace_back(std::move(key), admitted);
      followUpArrived_.notify_all();
    };
    return config;
  }

  void listen(ListenerConfig config) {
    auto made = QuicListener::make(background_.executor(), std::move(config));
    ASSERT_TRUE(made.has_value());
    listener_ = *made;
    accepted_.emplace(listener_->connections());
  }


 public:
  ClientConfig clientConfig(const TestIdentity& identity) {
    ClientConfig config;
    config.identity = identity.identity;
    config.pinnedAgentKey = identities().agent.publicKey;
    return config;
  }

 protected:
  ClientAttempt connect(ClientConfig config, const std::string& host = "127.0.0.1") {
    return connectClient(background_.executor(), host, listener_->port(), std::move(config));
  }

  // The next connection the listener handed out, started.
  std::shared_ptr<LinkConnection> nextAccepted() {
    auto* stream = &*accepted_;
    auto take = [stream]() -> Async<std::shared_ptr<LinkConnection>> {
      auto next = co_await stream->next();
      co_return next.value_or(nullptr);
    };
    auto connection = background_.await(take());
    if (connection) {
      qv::testing::StateLatch latch;
      latch.attach(*connection);
      connection->start();
      EXPECT_TRUE(std::holds_alternative<ConnectionStateCase::ready>(latch.wait()));
    }
    return connection;
  }

  qv::Bytes receiveSome(LinkConnection& connection) {
    auto result = background_.await(connection.receive(65536));
    EXPECT_TRUE(result.has_value());
    return result.value_or(qv::Bytes{});
  }

  std::expected<qv::Bytes, ConnectionFailure> receiveResult(LinkConnection& connection) {
    return background_.await(connection.receive(65536));
  }

  void sendAll(LinkConnection& connection, qv::Bytes bytes) {
    auto result = background_.await(connection.send(std::move(bytes)));
    ASSERT_TRUE(result.has_value());
  }

  // The follow-ups run off the QUIC thread, after the decision: wait for `count` of them.
  std::vector<std::pair<qv::Bytes, bool>> followUps(std::size_t count) {
    std::unique_lock lock(mutex_);
    followUpArrived_.wait_for(lock, std::chrono::seconds(10), [&] { return followUps_.size() >= count; });
    return followUps_;
  }

  // Sends `total` pattern bytes in chunks; completes when the last one was taken by the stack.
  static Async<bool> sendPattern(std::shared_ptr<LinkConnection> connection, std::uint64_t total,
                                 std::atomic<std::uint64_t>* progress = nullptr) {
    std::uint64_t offset = 0;
    while (offset < total) {
      const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(256 * 1024, total - offset));
      std::vector<std::uint8_t> chunk(size);
      for (std::size_t index = 0; index < size; ++index) chunk[index] = patternByte(offset + index);
      auto sent = co_await connection->send(qv::Bytes(std::move(chunk)));
      if (!sent) co_return false;
      offset += size;
      if (progress) progress->store(offset);
    }
    co_return true;
  }

  // Reads until `total` bytes arrived and checks every one against the pattern.
  static Async<bool> receivePattern(std::shared_ptr<LinkConnection> connection, std::uint64_t total) {
    std::uint64_t offset = 0;
    bool intact = true;
    while (offset < total) {
      auto received = co_await connection->receive(65536);
      if (!received || received->empty()) co_return false;
      for (std::uint8_t byte : received->data) intact = intact && byte == patternByte(offset++);
    }
    co_return intact && offset == total;
  }

  // `total` pattern bytes each way at once, every byte checked where it arrives.
  void exchangeBothWays(const std::shared_ptr<LinkConnection>& client, const std::shared_ptr<LinkConnection>& server,
                        std::uint64_t total, std::chrono::seconds patience) {
    auto& context = background_.context();
    auto upload = asio::co_spawn(context, sendPattern(client, total), asio::use_future);
    auto download = asio::co_spawn(context, sendPattern(server, total), asio::use_future);
    auto atAgent = asio::co_spawn(context, receivePattern(server, total), asio::use_future);
    auto atDevice = asio::co_spawn(context, receivePattern(client, total), asio::use_future);
    for (auto* future : {&upload, &download, &atAgent, &atDevice}) {
      ASSERT_EQ(future->wait_for(patience), std::future_status::ready);
      EXPECT_TRUE(future->get());
    }
  }

  std::mutex mutex_;
  std::set<std::vector<std::uint8_t>> trusted_;
  std::vector<std::pair<qv::Bytes, bool>> followUps_;
  std::condition_variable followUpArrived_;
  // The decision and its follow-up use the members above: the threads stop before they go away.
  BackgroundContext background_;
  std::shared_ptr<QuicListener> listener_;
  std::optional<concurrency::AsyncStream<std::shared_ptr<LinkConnection>>> accepted_;
};

TEST_F(QuicLoopbackTest, AdmitsATrustedKeyAndCarriesBytesBothWays) {
  listen(listenerConfig());
  ClientAttempt client = connect(clientConfig(identities().device));
  ASSERT_TRUE(client.ready());
  auto server = nextAccepted();
  ASSERT_TRUE(server);

  EXPECT_EQ(server->peerPublicKey(), identities().device.publicKey);
  EXPECT_EQ(client.connection->peerPublicKey(), identities().agent.publicKey);
  EXPECT_EQ(server->peerPublicKey()->size(), 65u);

  sendAll(*client.connection, qv::Bytes::fromText("hello agent"));
  EXPECT_EQ(receiveSome(*server).asText(), "hello agent");
  sendAll(*server, qv::Bytes::fromText("hello device"));
  EXPECT_EQ(receiveSome(*client.connection).asText(), "hello device");

  EXPECT_EQ(listener_->statistics().decisions, 1u);
  EXPECT_EQ(listener_->statistics().admitted, 1u);
}

TEST_F(QuicLoopbackTest, TheAgentsOwnCertificateCarriesTheHandshake) {
  auto agentPair = security::SoftwareKeyPair::generate();
  auto devicePair = security::SoftwareKeyPair::generate();
  auto agentIdentity = security::DeviceTLSIdentity::make(*agentPair, "agent-device-identifier");
  auto deviceIdentity = security::DeviceTLSIdentity::make(*devicePair, "device-identifier");
  ASSERT_TRUE(agentIdentity.has_value());
  ASSERT_TRUE(deviceIdentity.has_value());

  const qv::Bytes deviceKey = devicePair->signingPublicKey();
  auto parameters = PinnedQUIC::listenerParameters(
      *agentIdentity, [deviceKey](std::span<const std::uint8_t> key) { return std::ranges::equal(key, deviceKey.span()); });
  ASSERT_TRUE(parameters.has_value());
  listen(std::move(*parameters));

  auto device = PinnedQUIC::clientParameters(*deviceIdentity, agentPair->signingPublicKey());
  ASSERT_TRUE(device.has_value());
  ClientAttempt client = connect(std::move(*device));
  ASSERT_TRUE(client.ready());
  auto server = nextAccepted();
  ASSERT_TRUE(server);
  EXPECT_EQ(server->peerPublicKey(), devicePair->signingPublicKey());
  EXPECT_EQ(client.connection->peerPublicKey(), agentPair->signingPublicKey());
  sendAll(*client.connection, qv::Bytes::fromText("over the agent's certificate"));
  EXPECT_EQ(receiveSome(*server).asText(), "over the agent's certificate");

  // A device pinned to another agent key walks away from the same certificate.
  auto misled = PinnedQUIC::clientParameters(*deviceIdentity, security::SoftwareKeyPair::generate()->signingPublicKey());
  ASSERT_TRUE(misled.has_value());
  EXPECT_FALSE(connect(std::move(*misled)).ready());
}

struct RefusalCase {
  const char* name;
  std::function<ClientConfig(QuicLoopbackTest&)> config;
  std::uint64_t decisions;  // how often the certificate decision ran
};

class QuicRefusalTest : public QuicLoopbackTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(QuicRefusalTest, RefusesTheHandshakeAndHandsOutNothing) {
  listen(listenerConfig());
  ClientAttempt refused = connect(GetParam().config(*this));
  ASSERT_FALSE(refused.ready());
  ASSERT_TRUE(refused.failure().has_value());
  EXPECT_EQ(refused.failure()->kind, ConnectionFailure::Kind::handshakeRefused) << refused.failure()->description();
  EXPECT_EQ(listener_->statistics().decisions, GetParam().decisions);
  EXPECT_EQ(listener_->statistics().admitted, 0u);

  // Nothing was handed to the accept loop: the next connection out is a trusted device's.
  ClientAttempt trusted = connect(clientConfig(identities().device));
  ASSERT_TRUE(trusted.ready());
  auto server = nextAccepted();
  ASSERT_TRUE(server);
  EXPECT_EQ(server->peerPublicKey(), identities().device.publicKey);
  // The follow-ups of the decisions (and only those) ran, after the decision.
  auto ran = followUps(GetParam().decisions + 1);
  ASSERT_EQ(ran.size(), GetParam().decisions + 1);
  EXPECT_EQ(ran.back(), std::make_pair(identities().device.publicKey, true));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuicRefusalTest,
    ::testing::Values(
        RefusalCase{"UnknownKey", [](QuicLoopbackTest& test) { return test.clientConfig(identities().stranger); }, 1},
        RefusalCase{"NoClientCertificate",
                    [](QuicLoopbackTest& test) {
                      ClientConfig config = test.clientConfig(identities().device);
                      config.identity = nullptr;
                      return config;
                    },
                    0},
        RefusalCase{"OtherApplicationProtocol",
                    [](QuicLoopbackTest& test) {
                      ClientConfig config = test.clientConfig(identities().device);
                      config.alpn = {"h3"};
                      return config;
                    },
                    0},
        RefusalCase{"NoApplicationProtocol",
                    [](QuicLoopbackTest& test) {
                      ClientConfig config = test.clientConfig(identities().device);
                      config.alpn.clear();
                      return config;
                    },
                    0},
        RefusalCase{"P384Leaf", [](QuicLoopbackTest& test) { return test.clientConfig(identities().p384); }, 0},
        RefusalCase{"RsaLeaf", [](QuicLoopbackTest& test) { return test.clientConfig(identities().rsa); }, 0},
        RefusalCase{"ForeignCertificateVerify",
                    [](QuicLoopbackTest& test) {
                      ClientConfig config = test.clientConfig(identities().device);
                      config.identity = qv::testing::withForeignKey(identities().device, identities().stranger);
                      config.presentForeignKey = true;
                      return config;
                    },
                    0},
        RefusalCase{"PinnedKeyMismatch",
                    [](QuicLoopbackTest& test) {
                      ClientConfig config = test.clientConfig(identities().device);
                      config.pinnedAgentKey = identities().stranger.publicKey;
                      return config;
                    },
                    0}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(QuicLoopbackTest, RefusedUnknownKeyClosesWithBadCertificate) {
  listen(listenerConfig());
  ClientAttempt refused = connect(clientConfig(identities().stranger));
  ASSERT_TRUE(refused.failure().has_value());
  EXPECT_EQ(refused.failure()->code, 42u);
  auto ran = followUps(1);
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0], std::make_pair(identities().stranger.publicKey, false));
}

TEST_F(QuicLoopbackTest, AConnectionNobodyTakesIsClosed) {
  auto made = QuicListener::make(background_.executor(), listenerConfig());
  ASSERT_TRUE(made.has_value());
  auto unattended = *made;
  ClientAttempt client =
      connectClient(background_.executor(), "127.0.0.1", unattended->port(), clientConfig(identities().device));
  if (client.ready()) {
    auto received = receiveResult(*client.connection);
    ASSERT_TRUE(received.has_value());
    EXPECT_TRUE(received->empty());  // the agent closed without an error
  } else {
    ASSERT_TRUE(client.failure().has_value());
    EXPECT_EQ(client.failure()->kind, ConnectionFailure::Kind::closedByPeer);
  }
  unattended->stop();
}

TEST_F(QuicLoopbackTest, IssuesNoSessionTickets) {
  listen(listenerConfig());
  std::atomic<int> tickets{0};
  ClientConfig config = clientConfig(identities().device);
  config.offerResumption = true;
  config.onSessionTicket = [&tickets] { ++tickets; };
  ClientAttempt client = connect(std::move(config));
  ASSERT_TRUE(client.ready());
  auto server = nextAccepted();
  // A round trip after the handshake: any ticket would have arrived before this echo.
  sendAll(*client.connection, qv::Bytes::fromText("ping"));
  EXPECT_EQ(receiveSome(*server).asText(), "ping");
  sendAll(*server, qv::Bytes::fromText("pong"));
  EXPECT_EQ(receiveSome(*client.connection).asText(), "pong");
  EXPECT_EQ(tickets.load(), 0);
}

TEST_F(QuicLoopbackTest, ClosesIdleConnectionsAfterTheConfiguredTimeOut) {
  ListenerConfig config = listenerConfig();
  // Long enough that a busy machine still accepts and starts the connection before it falls idle.
  config.idleTimeout = std::chrono::seconds(2);
  listen(std::move(config));
  ClientAttempt client = connect(clientConfig(identities().device));
  ASSERT_TRUE(client.ready());
  auto server = nextAccepted();

  auto onClient = receiveResult(*client.connection);
  ASSERT_FALSE(onClient.has_value());
  EXPECT_EQ(onClient.error().kind, ConnectionFailure::Kind::idleTimeout);
  auto onServer = receiveResult(*server);
  ASSERT_FALSE(onServer.has_value());
  EXPECT_EQ(onServer.error().kind, ConnectionFailure::Kind::idleTimeout);
}

TEST_F(QuicLoopbackTest, AForgottenConnectionIsResetStatelessly) {
  ListenerConfig config = listenerConfig();
  std::array<std::uint8_t, 32> secret{};
  secret.fill(7);
  config.statelessResetSecret = secret;
  listen(config);
  const std::uint16_t port = listener_->port();
  ClientAttempt client = connect(clientConfig(identities().device));
  ASSERT_TRUE(client.ready());
  auto server = nextAccepted();

  // The agent restarts: the new listener on the same port knows nothing of the connection.
  background_.await(listener_->abandon());
  config.port = port;
  listen(config);
  sendAll(*client.connection, qv::Bytes(std::vector<std::uint8_t>(200, 0x55)));
  auto result = receiveResult(*client.connection);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ConnectionFailure::Kind::statelessReset);
  EXPECT_GE(listener_->statistics().statelessResets, 1u);
}

// A UDP socket on a loopback address of the test's choosing.
int boundUdp(const char* address, std::uint16_t port = 0) {
  const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &local.sin_addr);
  if (::bind(descriptor, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(descriptor);
    return -1;
  }
  return descriptor;
}

std::uint16_t portOf(int descriptor) {
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&bound), &length);
  return ntohs(bound.sin_port);
}

// The first datagram waiting on the socket within `limit`, or nothing.
std::vector<std::uint8_t> receiveDatagram(int descriptor, std::chrono::milliseconds limit) {
  pollfd watched{descriptor, POLLIN, 0};
  if (::poll(&watched, 1, static_cast<int>(limit.count())) <= 0) return {};
  std::vector<std::uint8_t> buffer(65536);
  const ssize_t got = ::recv(descriptor, buffer.data(), buffer.size(), 0);
  buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return buffer;
}

// Real client Initials, each of a connection of its own (its own connection IDs and ClientHello), caught
// before they reach any listener: replayed, each opens a handshake that never finishes.
std::vector<std::vector<std::uint8_t>> capturedInitials(QuicLoopbackTest& test, BackgroundContext& background,
                                                        std::size_t count) {
  const int catcher = boundUdp("127.0.0.1");
  std::vector<std::vector<std::uint8_t>> initials;
  for (std::size_t index = 0; index < count; ++index) {
    auto client = makeClientConnection(background.executor(), "127.0.0.1", portOf(catcher),
                                       test.clientConfig(identities().stranger));
    client->start();
    auto first = receiveDatagram(catcher, std::chrono::seconds(2));
    client->cancel();
    if (!first.empty()) initials.push_back(std::move(first));
    // The cancelled client's close and retransmissions are not Initials of new connections.
    while (!receiveDatagram(catcher, std::chrono::milliseconds(0)).empty()) {
    }
  }
  ::close(catcher);
  return initials;
}

TEST_F(QuicLoopbackTest, HalfOpenHandshakesNeverKeepAPairedDeviceOut) {
  ListenerConfig config = listenerConfig();
  // Fewer established connections than half-open ones in the flood: a flood that took their places
  // would keep the device out.
  config.maxConnections = 48;
  listen(std::move(config));
  const auto initials = capturedInitials(*this, background_, 96);
  ASSERT_GE(initials.size(), 90u);
  // Replayed from many source ports on four other loopback addresses, never answered.
  sockaddr_in listener{};
  listener.sin_family = AF_INET;
  listener.sin_port = htons(listener_->port());
  listener.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> flooders;
  for (std::size_t index = 0; index < initials.size(); ++index) {
    const std::string address = "127.0.0." + std::to_string(2 + index % 4);
    const int flooder = boundUdp(address.c_str());
    ASSERT_GE(flooder, 0) << "no loopback address " << address;
    ::sendto(flooder, initials[index].data(), initials[index].size(), 0,
             reinterpret_cast<sockaddr*>(&listener), sizeof listener);
    flooders.push_back(flooder);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  ClientConfig device = clientConfig(identities().device);
  device.idleTimeout = std::chrono::milliseconds(3000);
  ClientAttempt client = connect(std::move(device));
  ASSERT_TRUE(client.ready()) << "the paired device was kept out by half-open handshakes";
  auto server = nextAccepted();
  ASSERT_TRUE(server);
  sendAll(*client.connection, qv::Bytes::fromText("still served"));
  EXPECT_EQ(receiveSome(*server).asText(), "still served");
  // Four addresses' shares of handshakes put the listener under load: the device proved its address.
  EXPECT_GE(listener_->statistics().retries, 1u);
  for (const int flooder : flooders) ::close(flooder);
}

TEST_F(QuicLoopbackTest, ARefusedClientsLatePacketsHearTheCloseAgainNotAReset) {
  listen(listenerConfig());
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    DatagramRelay relay(listener_->port());
    ClientAttempt refused =
        connectClient(background_.executor(), "127.0.0.1", relay.port(), clientConfig(identities().stranger));
    ASSERT_TRUE(refused.failure().has_value());
    EXPECT_EQ(refused.failure()->kind, ConnectionFailure::Kind::handshakeRefused);
    const auto answer = relay.probe();
    ASSERT_FALSE(answer.empty()) << "the late packet went unanswered";
    EXPECT_TRUE(answer[0] & 0x80) << "the late packet was answered with a stateless reset";
  }
  EXPECT_EQ(listener_->statistics().statelessResets, 0u);
}

TEST_F(QuicLoopbackTest, ConnectionsClosedRightAfterTheirHandshakeEndCleanly) {
  listen(listenerConfig());
  for (int round = 0; round < 30; ++round) {
    ClientAttempt client = connect(clientConfig(identities().device));
    ASSERT_TRUE(client.ready());
    // The device goes at once, while the agent's side is still being set up: its end races the owner's
    // handlers being installed.
    client.connection->cancel();
    auto* stream = &*accepted_;
    auto take = [stream]() -> Async<std::shared_ptr<LinkConnection>> {
      auto next = co_await stream->next();
      co_return next.value_or(nullptr);
    };
    auto server = background_.await(take());
    ASSERT_TRUE(server);
    qv::testing::StateLatch latch;
    latch.attach(*server);
    server->start();
    latch.wait();
    server->cancel();
  }
  // Taking the stream of connections while the listener stops.
  std::thread stopping([this] { listener_->stop(); });
  for (int round = 0; round < 20; ++round) (void)listener_->connections();
  stopping.join();
}

TEST_F(QuicLoopbackTest, BytesSentRightBeforeACancelStillReachThePeer) {
  listen(listenerConfig());
  ClientAttempt client = connect(clientConfig(identities().device));
  ASSERT_TRUE(client.ready());
  auto server = nextAccepted();
  sendAll(*client.connection, qv::Bytes::fromText("hello agent"));
  EXPECT_EQ(receiveSome(*server).asText(), "hello agent");
  // A last answer handed over and the connection cancelled at once, as a refusal or a farewell is.
  std::vector<std::uint8_t> last(256 * 1024);
  for (std::size_t offset = 0; offset < last.size(); ++offset) last[offset] = patternByte(offset);
  sendAll(*server, qv::Bytes(last));
  server->cancel();
  std::vector<std::uint8_t> received;
  while (received.size() < last.size()) {
    auto chunk = receiveResult(*client.connection);
    if (!chunk || chunk->empty()) break;
    received.insert(received.end(), chunk->begin(), chunk->end());
  }
  EXPECT_EQ(received.size(), last.size()) << "the cancel threw away bytes already handed over";
  EXPECT_TRUE(received == last);
}

TEST_F(QuicLoopbackTest, RepliesFromTheAddressADatagramArrivedOn) {
  listen(listenerConfig());
  ClientAttempt client = connect(clientConfig(identities().device), "127.0.0.2");
  ASSERT_TRUE(client.ready());
  auto server = nextAccepted();
  sendAll(*client.connection, qv::Bytes::fromText("from afar"));
  EXPECT_EQ(receiveSome(*server).asText(), "from afar");
  sendAll(*server, qv::Bytes::fromText("back"));
  EXPECT_EQ(receiveSome(*client.connection).asText(), "back");
}

// Sanitizer builds run the same transfer with less data: they are ten to thirty times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::uint64_t bulkTransferBytes = 32ull * 1024 * 1024;
#else
constexpr std::uint64_t bulkTransferBytes = 200ull * 1024 * 1024;
#endif

TEST_F(QuicLoopbackTest, Transfers200MegabytesEachWayByteForByte) {
  constexpr std::uint64_t total = bulkTransferBytes;
  listen(listenerConfig());
  ClientAttempt client = connect(clientConfig(identities().device));
  ASSERT_TRUE(client.ready());
  auto server = nextAccepted();
  exchangeBothWays(client.connection, server, total, std::chrono::seconds(400));
}

TEST_F(QuicLoopbackTest, AReaderThatStopsHoldsTheSenderAtTheFlowControlLimit) {
  ListenerConfig config = listenerConfig();
  config.streamWindow = 1024 * 1024;
  listen(std::move(config));
  ClientConfig clientSide = clientConfig(identities().device);
  clientSide.sendBuffer = 1024 * 1024;
  ClientAttempt client = connect(std::move(clientSide));
  ASSERT_TRUE(client.ready());
  auto server = nextAccepted();

  constexpr std::uint64_t total = 32ull * 1024 * 1024;
  std::atomic<std::uint64_t> progress{0};
  auto sending = asio::co_spawn(background_.context(), sendPattern(client.connection, total, &progress),
                                asio::use_future);
  // The agent buffers up to its window and no further, however long the sender keeps trying.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (listener_->statistics().bufferedInboundBytes < 1024 * 1024 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(listener_->statistics().bufferedInboundBytes, 1024u * 1024u);
  EXPECT_EQ(sending.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(listener_->statistics().bufferedInboundBytes, 1024u * 1024u);
  // Sent at most: the window, the client's send buffer and one chunk in hand.
  EXPECT_LE(progress.load(), 1024u * 1024u * 2 + 256u * 1024u);

  // Once the reader reads again, everything arrives intact.
  auto reading = asio::co_spawn(background_.context(), receivePattern(server, total), asio::use_future);
  ASSERT_EQ(reading.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(reading.get());
  ASSERT_EQ(sending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(sending.get());
}

}  // namespace
}  // namespace qv::transport::quic

namespace qv::transport::quic {
namespace {

// Two ends on this machine send datagrams as large as the loopback interface passes (an Ethernet-sized
// packet costs the same protection and system calls for a fortieth of the bytes); a size the caller
// set, as for a relayed path, still holds there.
TEST_F(QuicLoopbackTest, EndsOnThisMachineSendLargeDatagramsUnlessToldOtherwise) {
  constexpr std::uint64_t total = 4ull * 1024 * 1024;
  listen(listenerConfig());
  for (const std::optional<std::size_t> configured : {std::optional<std::size_t>(), std::optional<std::size_t>(1200)}) {
    SCOPED_TRACE(configured ? "a configured size" : "no configured size");
    DatagramRelay relay(listener_->port());
    ClientConfig config = clientConfig(identities().device);
    config.maxUdpPayloadSize = configured;
    ClientAttempt client = connectClient(background_.executor(), "127.0.0.1", relay.port(), std::move(config));
    ASSERT_TRUE(client.ready());
    auto server = nextAccepted();
    exchangeBothWays(client.connection, server, total, std::chrono::seconds(60));
    if (configured) {
      EXPECT_LE(relay.largestTowardsListener(), *configured);
    } else {
      EXPECT_GT(relay.largestTowardsListener(), 60000u);
    }
    // The listener was told nothing: towards a peer on this machine it always sends large datagrams.
    EXPECT_GT(relay.largestTowardsClient(), 60000u);
    client.connection->cancel();
    server->cancel();
  }
}

}  // namespace
}  // namespace qv::transport::quic
