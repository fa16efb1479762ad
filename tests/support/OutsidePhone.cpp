#include "support/OutsidePhone.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Concurrency/BlockingIOExecutor.h"
#include "RendezvousClient/NetworkSignalingTransport.h"
#include "RendezvousClient/RendezvousClient.h"
#include "SecurityKit/DeviceKeyStore.h"
#include "SecurityKit/SealedPayloads.h"
#include "TransportKit/paths/RelayStreamAdapter.h"
#include "TransportKit/paths/RelayStreamLeg.h"

namespace qv::testing {

using namespace std::chrono_literals;

domain::RendezvousEndpoint RelayingNode::endpoint() const {
  domain::RendezvousEndpoint endpoint;
  endpoint.host = node.host();
  endpoint.port = node.port();
  endpoint.roles = {domain::RendezvousRole::signaling, domain::RendezvousRole::relay, domain::RendezvousRole::push};
  endpoint.keyFingerprint = certificates.fingerprint();
  return endpoint;
}

OutsidePhone::OutsidePhone(SimulatedDevices& devices, SimulatedDevice phone, domain::RendezvousEndpoint node)
    : devices_(devices), phone_(std::move(phone)) {
  auto blocking = concurrency::BlockingIOExecutor::make(devices.executor(), "test.phone.rendezvous", 2);
  auto transport = std::make_shared<rendezvous::NetworkSignalingTransport>(blocking, rendezvous::NetworkSignalingTransport::Options{});
  auto identity = std::make_shared<security::DeviceIdentity>(std::make_shared<security::InMemoryKeyStore>(phone_.keys));
  client_ = rendezvous::RendezvousClient::make(devices.executor(), phone_.id(), identity,
                                               domain::RendezvousEndpoints{{std::move(node)}}, transport,
                                               rendezvous::RendezvousClient::Timing{15s, 5s, 8s, {}, {}});
}

OutsidePhone::~OutsidePhone() {
  if (adapter_) adapter_->close();
  devices_.await(client_->disconnect());
}

std::vector<rendezvous::SignalingCandidate> OutsidePhone::lookUp(const domain::DeviceID& agent) {
  const auto found = devices_.await(client_->lookup(agent));
  if (!found || !*found) return {};
  return (**found).candidates;
}

rendezvous::PeerSignal OutsidePhone::signalAt(qv::Timestamp sentAt, std::int64_t version) {
  return rendezvous::PeerSignal::make(version, sentAt, std::nullopt, std::nullopt, std::nullopt);
}

qv::Bytes OutsidePhone::sealed(const rendezvous::PeerSignal& signal, const qv::Bytes& agentAgreementKey) const {
  auto box = security::SealedSignal(phone_.keys).seal(rendezvous::PeerSignalCoder::encode(signal), agentAgreementKey);
  return box ? std::move(*box) : qv::Bytes();
}

qv::Bytes OutsidePhone::introduction(const rendezvous::PeerSignal& signal, const qv::Bytes& agentAgreementKey,
                                     std::optional<qv::Bytes> claimedSigningKey) const {
  const auto box = sealed(signal, agentAgreementKey);
  const auto signing = claimedSigningKey ? std::move(*claimedSigningKey) : phone_.keys->signingPublicKey();
  return rendezvous::PairingSignalEnvelope::make(signing.span(), phone_.keys->agreementPublicKey().span(), box.span());
}

bool OutsidePhone::send(const domain::DeviceID& agent, const qv::Bytes& body, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto sent = devices_.await(client_->signal(agent, body));
    if (sent && *sent) return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

std::optional<OutsidePhone::Relay> OutsidePhone::reserveRelay() {
  const auto reserved = devices_.await(client_->reserveRelay());
  if (!reserved || !reserved->reserved || !reserved->token || !reserved->endpoints) return std::nullopt;
  const auto token = transport::RelayToken::make(*reserved->token);
  if (!token) return std::nullopt;
  std::vector<transport::RelayAddress> streams;
  for (const auto& entry : *reserved->endpoints)
    if (entry.transport == rendezvous::RelayTransport::tcp) streams.push_back({entry.address, entry.port});
  auto leg = devices_.await(transport::RelayStreamLeg::connect(devices_.executor(), streams, *token));
  if (!leg) return std::nullopt;
  auto adapter = devices_.await(transport::RelayStreamAdapter::open(devices_.executor(), *leg));
  if (!adapter) return std::nullopt;
  if (adapter_) adapter_->close();
  adapter_ = *adapter;
  return Relay{rendezvous::PeerSignal::RelayOffer{*reserved->token, *reserved->endpoints}, adapter_->port()};
}

std::optional<std::uint16_t> OutsidePhone::offerRelay(const domain::DeviceID& agent, const qv::Bytes& agentAgreementKey) {
  auto relay = reserveRelay();
  if (!relay) return std::nullopt;
  auto signal = signalAt(qv::SystemClock::shared().now());
  signal.relay = relay->offer;
  if (!send(agent, sealed(signal, agentAgreementKey))) return std::nullopt;
  return relay->port;
}

DeviceSimulator::Options OutsidePhone::relayedOptions() {
  DeviceSimulator::Options options;
  options.maxUdpPayloadSize = 1452;
  return options;
}

SimulatedDevice OutsidePhone::throughRelay(std::uint16_t port) const {
  auto device = phone_;
  device.host = "127.0.0.1";
  device.port = port;
  return device;
}

namespace {

int boundSocket(const char* address, std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in at{};
  at.sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &at.sin_addr);
  socklen_t length = sizeof at;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("bind");
  }
  port = ntohs(at.sin_port);
  return fd;
}

}  // namespace

DirectSocket::DirectSocket() {
  outside_ = boundSocket("0.0.0.0", port_);
  loopback_ = boundSocket("127.0.0.1", loopbackPort_);
  if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
}

DirectSocket::~DirectSocket() {
  if (thread_.joinable()) {
    [[maybe_unused]] const auto written = ::write(stop_[1], "x", 1);
    thread_.join();
  }
  for (const int fd : {outside_, loopback_, stop_[0], stop_[1]})
    if (fd >= 0) ::close(fd);
}

void DirectSocket::start(const std::string& address, std::uint16_t port) {
  peerAddress_ = address;
  peerPort_ = port;
  thread_ = std::thread([this] { run(); });
}

void DirectSocket::run() {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(peerPort_);
  ::inet_pton(AF_INET, peerAddress_.c_str(), &peer.sin_addr);
  std::optional<sockaddr_in> client;
  std::array<std::uint8_t, 65536> buffer{};
  const std::uint8_t probe[] = {0x00, 0x52, 0x44, 0x50, 1, 1, 0, 0};
  for (;;) {
    if (!client) ::sendto(outside_, probe, sizeof probe, 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
    pollfd waits[] = {{stop_[0], POLLIN, 0}, {outside_, POLLIN, 0}, {loopback_, POLLIN, 0}};
    if (::poll(waits, 3, 50) < 0 || waits[0].revents) return;
    if (waits[1].revents & POLLIN) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const auto got = ::recvfrom(outside_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
      // The agent's probes are not the connection's.
      if (got > 8 && client)
        ::sendto(loopback_, buffer.data(), static_cast<std::size_t>(got), 0, reinterpret_cast<sockaddr*>(&*client), sizeof *client);
    }
    if (waits[2].revents & POLLIN) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const auto got = ::recvfrom(loopback_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (got > 0) {
        client = from;
        ::sendto(outside_, buffer.data(), static_cast<std::size_t>(got), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
      }
    }
  }
}

}  // namespace qv::testing
