// The agent and a phone in local networks of their own, each behind a NAT, the node on the internet
// between them (network namespaces; root, else skipped). Behind plain masquerading NATs the phone's
// direct offer makes the agent punch from its listener's port and the phone's QUIC connection comes
// through both NATs. With the agent's NAT picking a new port for every destination no punched path can
// hold, and the phone's session goes through a relay splice at the node: its path is "relay" and a 50 MB
// download arrives whole.
#include <cstring>
#include <random>

#include "ReachingAgent.h"
#include "SecurityKit/Crypto.h"
#include "contracts/FileContracts.h"
#include "contracts/TransferContracts.h"
#include "contracts/UploadEnvelope.h"
#include "support/OutsidePhone.h"
#include "support/ReachNamespaces.h"
#include "support/StunServer.h"
#include "WireProtocol/LatencyEcho.h"

namespace qv::app {
namespace {

using namespace std::chrono_literals;
using testing::OutsidePhone;
using testing::ReachNamespaces;
using testing::SimulatedDevice;
using wire::MessageType;
using Place = ReachNamespaces::Place;

struct ReachThroughNats : ReachingAgent {
  // Kept until the agent has stopped.
  std::optional<ReachNamespaces> net;
  std::optional<test::StunServer> stun;
  std::optional<testing::RelayingNode> node;
  std::optional<testing::SimulatedDevices> devices;
  std::optional<testing::DirectSocket> direct;
  std::optional<OutsidePhone> outside;

  void TearDown() override {
    direct.reset();
    outside.reset();
    if (devices) devices->closeAll();
    ReachingAgent::TearDown();
  }

  // Lines of the diagnostic log that hold every one of `parts`.
  std::vector<std::string> diagnosticLines(const std::vector<std::string>& parts) const {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& file : std::filesystem::directory_iterator(dataFolder() / "diagnostics", error)) {
      std::ifstream lines(file.path());
      for (std::string line; std::getline(lines, line);)
        if (std::ranges::all_of(parts, [&line](const std::string& part) { return line.find(part) != std::string::npos; }))
          found.push_back(line);
    }
    return found;
  }
};

// The whole download in one unpaced chunk answer, each chunk placed at its offset.
std::optional<qv::Bytes> downloadAll(testing::SimulatedDevices& devices, testing::DeviceSimulator& device,
                                     const contracts::DownloadStartDTO& start) {
  constexpr std::int64_t pieceSize = 262'144;
  const contracts::TransferChunksRequest asked{start.transfer, 0, (start.size + pieceSize - 1) / pieceSize, std::nullopt};
  auto stream = devices.await(device.stream(MessageType::transferChunk, asked));
  if (!stream) return std::nullopt;
  qv::Bytes whole;
  whole.data.resize(static_cast<std::size_t>(start.size));
  std::int64_t received = 0;
  for (;;) {
    auto frame = devices.await((*stream)->next(30s), 60s);
    if (!frame || !*frame) break;
    auto chunk = contracts::TransferChunkDTO::decode((*frame)->payload.span());
    if (!chunk || chunk->offset < 0 || chunk->offset + static_cast<std::int64_t>(chunk->bytes.size()) > start.size) break;
    std::copy(chunk->bytes.data.begin(), chunk->bytes.data.end(), whole.data.begin() + chunk->offset);
    received += static_cast<std::int64_t>(chunk->bytes.size());
  }
  if (received != start.size) return std::nullopt;
  return whole;
}

TEST_F(ReachThroughNats, BehindPlainNatsTheAgentPunchesFromItsListenersPortAndThePhoneConnectsDirectly) {
  if (const auto why = ReachNamespaces::unavailable()) GTEST_SKIP() << *why;
  if (!test::StunServer::installed()) GTEST_SKIP() << "coturn is missing: scripts/setup adds it";
  net.emplace(ReachNamespaces::Masquerade::plain, ReachNamespaces::Masquerade::plain);
  ASSERT_FALSE(net->failure()) << *net->failure();
  // The node names a reflection endpoint on the internet, so the agent learns its mapped address.
  net->in(Place::internet, [&] {
    stun.emplace(std::vector<std::string>{ReachNamespaces::nodeAddress}, 3478);
    node.emplace(ReachNamespaces::nodeAddress, std::vector<std::string>{std::string(ReachNamespaces::nodeAddress) + ":3478"});
  });
  ASSERT_TRUE(node && stun->started());

  SimulatedDevice phone;
  net->in(Place::agentNetwork, [&] {
    auto composition = compose(node->endpoint());
    phone = trustedPhone(composition, "Phone");
    start(std::move(composition));
  });
  ASSERT_TRUE(runtime);
  phone.agentKey = agentKeys()->signingPublicKey();
  const auto listenerPort = readyStatus(model->snapshot()->status)->port;

  net->in(Place::phoneNetwork, [&] {
    devices.emplace();
    outside.emplace(*devices, phone, node->endpoint());
    direct.emplace();
  });
  // The agent's reflected candidate: its router's outside address and the port its NAT gave the listener.
  std::optional<rendezvous::SignalingCandidate> reflected;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!reflected && std::chrono::steady_clock::now() < deadline) {
    for (const auto& candidate : outside->lookUp(agentID()))
      if (candidate.kind == rendezvous::SignalingCandidate::Kind::reflected) reflected = candidate;
    if (!reflected) std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(reflected) << printed();
  EXPECT_EQ(reflected->address, "203.0.113.1");
  EXPECT_EQ(reflected->port, listenerPort);

  // The phone's offer: its own router's outside address at the port it punches from (plain masquerading
  // keeps it), probing towards the agent from that port at the same time.
  direct->start(reflected->address, reflected->port);
  auto signal = OutsidePhone::signalAt(qv::SystemClock::shared().now());
  signal.direct = rendezvous::PeerSignal::DirectOffer{
      {{"203.0.113.5", direct->port(), rendezvous::SignalingCandidate::Kind::reflected}},
      std::string(qv::rawValue(transport::AddressMapping::endpointIndependent))};
  const auto from = logged().size();
  ASSERT_TRUE(outside->send(agentID(), outside->sealed(signal, agentKeys()->agreementPublicKey()))) << printed();
  ASSERT_TRUE(waitForLine("hole punching: ", from)) << printed();
  EXPECT_TRUE(waitForLine(" probes to " + phone.id().rawValue, from)) << printed(from);

  auto throughNats = phone;
  throughNats.host = "127.0.0.1";
  throughNats.port = direct->loopbackPort();
  std::shared_ptr<testing::DeviceSimulator> simulator;
  try {
    simulator = devices->greeted(throughNats, {}, OutsidePhone::relayedOptions());
  } catch (const std::exception& failure) {
    FAIL() << failure.what() << "\n" << printed();
  }
  auto echo = devices->await(simulator->request<wire::LatencyEchoPayload>(MessageType::latencyEcho, wire::LatencyEchoPayload{1}));
  ASSERT_TRUE(echo) << echo.error().text();
  EXPECT_EQ(echo->sequence, 1);
  // Router A lets the phone's datagrams in only because the agent's probes left its listener's port
  // towards the phone's port; no relay was asked for. was asked for.
  EXPECT_TRUE(node->node.recorded("bind").empty());
}

TEST_F(ReachThroughNats, AFullyRandomNatLeavesTheRelayWhichCarriesA50MBDownloadWhole) {
  if (const auto why = ReachNamespaces::unavailable()) GTEST_SKIP() << *why;
  net.emplace(ReachNamespaces::Masquerade::fullyRandom, ReachNamespaces::Masquerade::plain);
  ASSERT_FALSE(net->failure()) << *net->failure();

  net->in(Place::internet, [&] { node.emplace(ReachNamespaces::nodeAddress); });
  ASSERT_TRUE(node);

  const auto folder = home.path() / "project";
  std::filesystem::create_directories(folder);
  qv::Bytes content;
  content.data.resize(50u * 1000u * 1000u);
  std::mt19937_64 random(44);
  for (std::size_t at = 0; at + 8 <= content.size(); at += 8) {
    const auto word = random();
    std::memcpy(content.data.data() + at, &word, 8);
  }
  std::ofstream(folder / "large.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data.data()), static_cast<std::streamsize>(content.size()));

  SimulatedDevice phone;
  std::optional<domain::WorkspaceID> workspace;
  // The agent's threads, and all it starts from them, live in its own network.
  net->in(Place::agentNetwork, [&] {
    auto composition = compose(node->endpoint());
    phone = trustedPhone(composition, "Phone");
    auto added = composition.workspaces->add(folder, "Project", domain::AccessPolicy::readWrite);
    if (added) workspace = added->id;
    start(std::move(composition));
  });
  ASSERT_TRUE(workspace);
  ASSERT_TRUE(runtime);
  phone.agentKey = agentKeys()->signingPublicKey();

  net->in(Place::phoneNetwork, [&] {
    devices.emplace();
    outside.emplace(*devices, phone, node->endpoint());
  });
  const auto port = outside->offerRelay(agentID(), agentKeys()->agreementPublicKey());
  ASSERT_TRUE(port) << printed();
  ASSERT_TRUE(waitForLine("relay: splice from " + phone.id().rawValue + " taken")) << printed();
  std::shared_ptr<testing::DeviceSimulator> simulator;
  try {
    simulator = devices->greeted(outside->throughRelay(*port), {}, OutsidePhone::relayedOptions());
  } catch (const std::exception& failure) {
    FAIL() << failure.what() << "\n" << printed();
  }

  const contracts::BeginDownloadRequest begin{workspace->rawValue, "large.bin", std::nullopt, std::nullopt};
  auto started = devices->await(simulator->request<contracts::DownloadStartDTO>(MessageType::startDownload, begin, 120s), 150s);
  ASSERT_TRUE(started) << started.error().text();
  ASSERT_EQ(started->size, static_cast<std::int64_t>(content.size()));
  const auto expected = security::crypto::sha256(content);
  EXPECT_EQ(started->checksum, expected);
  const auto downloaded = downloadAll(*devices, *simulator, *started);
  ASSERT_TRUE(downloaded) << "the download did not arrive whole";
  EXPECT_EQ(security::crypto::sha256(*downloaded), expected);

  // The node carried both legs: the phone's stream leg and the agent's datagram leg through its NAT.
  EXPECT_EQ(node->node.recorded("bind").size(), 2u);
  // The diagnostic log names the connection's path.
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (diagnosticLines({"A device connected"}).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  const auto connected = diagnosticLines({"A device connected"});
  ASSERT_FALSE(connected.empty());
  EXPECT_NE(connected.back().find("relay"), std::string::npos) << connected.back();
}

}  // namespace
}  // namespace qv::app
