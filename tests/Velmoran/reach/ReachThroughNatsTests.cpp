// The agent and a phone in local networks of their own, each behind a NAT, the node on the internet
// between them (network namespaces; root, else skipped). Behind plain masquerading NATs the phone's
// direct offer makes the agent punch from its listener's port and the phone's QUIC connection comes
// through both NATs. With the agent's NAT picking a new port for every destination the punched path does
// not hold and the phone falls back to a relay splice at the node: its path is "relay" and a 50 MB
// download arrives whole. A node whose datagram entry is silent gets the splice over TCP, and the session
// goes on until the node ends the stream. A change of the agent's addresses or default route publishes it
// again once it held for 2 s; a change undone within that time does nothing.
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
  std::optional<OutsidePhone> outside;
  std::optional<testing::DirectSocket> direct;
  SimulatedDevice phone;

  void TearDown() override {
    direct.reset();
    outside.reset();
    if (devices) devices->closeAll();
    ReachingAgent::TearDown();
  }

  // The namespaces; the node (and a reflection endpoint) on the internet; the agent in its network with
  // the phone paired, `prepare` given its composition first; the phone's side in the phone's network.
  void reach(ReachNamespaces::Masquerade agentSide, const std::string& knob, bool reflection,
             const std::function<void(AgentComposition&)>& prepare = {}) {
    net.emplace(agentSide, ReachNamespaces::Masquerade::plain);
    ASSERT_FALSE(net->failure()) << *net->failure();
    net->in(Place::internet, [&] {
      std::vector<std::string> reflect;
      if (reflection) {
        stun.emplace(std::vector<std::string>{ReachNamespaces::nodeAddress}, 3478);
        reflect.push_back(std::string(ReachNamespaces::nodeAddress) + ":3478");
      }
      node.emplace(ReachNamespaces::nodeAddress, std::move(reflect), knob);
    });
    ASSERT_TRUE(node);
    ASSERT_TRUE(!reflection || stun->started());
    // The agent's threads, and all it starts from them, live in its own network.
    net->in(Place::agentNetwork, [&] {
      auto composition = compose(node->endpoint());
      phone = trustedPhone(composition, "Phone");
      if (prepare) prepare(composition);
      start(std::move(composition));
    });
    ASSERT_TRUE(runtime);
    phone.agentKey = agentKeys()->signingPublicKey();
    net->in(Place::phoneNetwork, [&] {
      devices.emplace();
      outside.emplace(*devices, phone, node->endpoint());
      direct.emplace();
    });
  }

  // The agent's reflected candidate as the node knows it.
  std::optional<rendezvous::SignalingCandidate> reflectedCandidate() {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& candidate : outside->lookUp(agentID()))
        if (candidate.kind == rendezvous::SignalingCandidate::Kind::reflected) return candidate;
      std::this_thread::sleep_for(200ms);
    }
    return std::nullopt;
  }

  // The phone's direct offer: its router's outside address at the port it probes from (plain masquerading
  // keeps it), probing towards the agent's reflected candidate at the same time; then its QUIC connection
  // from that port, or why it did not come up within `limit`.
  testing::SimResult<std::shared_ptr<testing::DeviceSimulator>> tryDirect(const rendezvous::SignalingCandidate& agent,
                                                                         std::chrono::milliseconds limit) {
    direct->start(agent.address, agent.port);
    auto signal = OutsidePhone::signalAt(qv::SystemClock::shared().now());
    signal.direct = rendezvous::PeerSignal::DirectOffer{
        {{"203.0.113.5", direct->port(), rendezvous::SignalingCandidate::Kind::reflected}},
        std::string(qv::rawValue(transport::AddressMapping::endpointIndependent))};
    const auto from = logged().size();
    EXPECT_TRUE(outside->send(agentID(), outside->sealed(signal, agentKeys()->agreementPublicKey())));
    EXPECT_TRUE(waitForLine(" probes to " + phone.id().rawValue, from)) << printed(from);
    auto device = phone;
    device.host = "127.0.0.1";
    device.port = direct->loopbackPort();
    auto options = OutsidePhone::relayedOptions();
    options.deadline = limit;
    auto connected = devices->connect(device, options);
    if (!connected) return connected;
    auto welcome = devices->await((*connected)->hello());
    if (!welcome) return std::unexpected(welcome.error());
    return connected;
  }

  // The phone's session through a relay it offered, once the agent took its side of the splice.
  std::shared_ptr<testing::DeviceSimulator> relayed() {
    const auto port = outside->offerRelay(agentID(), agentKeys()->agreementPublicKey());
    EXPECT_TRUE(port) << printed();
    if (!port) return nullptr;
    EXPECT_TRUE(waitForLine("relay: splice from " + phone.id().rawValue + " taken")) << printed();
    try {
      return devices->greeted(outside->throughRelay(*port), {}, OutsidePhone::relayedOptions());
    } catch (const std::exception& failure) {
      ADD_FAILURE() << failure.what() << "\n" << printed();
      return nullptr;
    }
  }

  bool echoes(testing::DeviceSimulator& simulator, std::int64_t sequence) {
    auto echo = devices->await(simulator.request<wire::LatencyEchoPayload>(MessageType::latencyEcho,
                                                                           wire::LatencyEchoPayload{sequence}));
    return echo && echo->sequence == sequence;
  }

  // Lines of the diagnostic log that hold `part`, once there is one (or the time is up).
  std::vector<std::string> diagnosticLines(const std::string& part) const {
    std::vector<std::string> found;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (found.empty() && std::chrono::steady_clock::now() < deadline) {
      std::error_code error;
      for (const auto& file : std::filesystem::directory_iterator(dataFolder() / "diagnostics", error)) {
        std::ifstream lines(file.path());
        for (std::string line; std::getline(lines, line);)
          if (line.find(part) != std::string::npos) found.push_back(line);
      }
      if (found.empty()) std::this_thread::sleep_for(50ms);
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
  reach(ReachNamespaces::Masquerade::plain, "node", true);
  if (HasFatalFailure()) return;

  // Its router's outside address and the port its NAT kept for the listener.
  const auto reflected = reflectedCandidate();
  ASSERT_TRUE(reflected) << printed();
  EXPECT_EQ(reflected->address, "203.0.113.1");
  EXPECT_EQ(reflected->port, readyStatus(model->snapshot()->status)->port);

  // The agent's router lets the phone's datagrams in only because the agent's probes left its listener's
  // port towards the phone's port.
  auto simulator = tryDirect(*reflected, 20s);
  ASSERT_TRUE(simulator) << simulator.error().text() << "\n" << printed();
  EXPECT_TRUE(echoes(**simulator, 1));
  EXPECT_TRUE(node->node.recorded("reserve").empty()) << "no relay was asked for";
  const auto connected = diagnosticLines("A device connected");
  ASSERT_FALSE(connected.empty());
  EXPECT_EQ(connected.back().find("relay"), std::string::npos) << connected.back();
}

TEST_F(ReachThroughNats, AFullyRandomNatLeavesARelayWhichCarriesA50MBDownloadWhole) {
  if (const auto why = ReachNamespaces::unavailable()) GTEST_SKIP() << *why;
  if (!test::StunServer::installed()) GTEST_SKIP() << "coturn is missing: scripts/setup adds it";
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
  std::optional<domain::WorkspaceID> workspace;
  reach(ReachNamespaces::Masquerade::fullyRandom, "node", true, [&](AgentComposition& composition) {
    auto added = composition.workspaces->add(folder, "Project", domain::AccessPolicy::readWrite);
    if (added) workspace = added->id;
  });
  if (HasFatalFailure()) return;
  ASSERT_TRUE(workspace);

  // The port the reflection saw is not the one the agent's probes to the phone leave from.
  const auto reflected = reflectedCandidate();
  ASSERT_TRUE(reflected) << printed();
  const auto attempt = tryDirect(*reflected, 3s);
  ASSERT_FALSE(attempt) << "a direct path through a fully random NAT";
  auto simulator = relayed();
  ASSERT_TRUE(simulator);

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
  const auto connected = diagnosticLines("A device connected");
  ASSERT_FALSE(connected.empty());
  EXPECT_NE(connected.back().find("relay"), std::string::npos) << connected.back();
}

TEST_F(ReachThroughNats, ASilentDatagramEntryTurnsTheSpliceToTcpAndTheSessionGoesOnUntilTheNodeEndsTheStream) {
  if (const auto why = ReachNamespaces::unavailable()) GTEST_SKIP() << *why;
  reach(ReachNamespaces::Masquerade::plain, "node,deaf-udp", false);
  if (HasFatalFailure()) return;

  const auto from = logged().size();
  auto simulator = relayed();
  ASSERT_TRUE(simulator);
  const auto overTcp = waitForLine("relay: the node did not answer over UDP, the splice goes over TCP", from);
  ASSERT_TRUE(overTcp) << printed(from);
  EXPECT_TRUE(waitForLine("relay: this side of the splice is taken over TCP", *overTcp)) << printed(from);
  for (std::int64_t sequence = 1; sequence <= 3; ++sequence) EXPECT_TRUE(echoes(*simulator, sequence));

  // The phone's leg ends: the node ends the agent's stream with it, and the splice closes.
  const auto before = logged().size();
  outside.reset();
  EXPECT_TRUE(waitForLine("relay: the node closed the stream of the splice", before)) << printed(before);
}

TEST_F(ReachThroughNats, ANetworkChangeThatHoldsPublishesTheAgentAgainOnceAndAFlapBackDoesNothing) {
  if (const auto why = ReachNamespaces::unavailable()) GTEST_SKIP() << *why;
  reach(ReachNamespaces::Masquerade::plain, "node", false);
  if (HasFatalFailure()) return;
  const auto count = [this](const std::string& start) {
    return std::ranges::count_if(logged(), [&start](const std::string& line) { return line.starts_with(start); });
  };
  const std::string changed = "network changed: ";
  const std::string published = "the service is published on port";
  ASSERT_EQ(count(changed), 0) << printed();

  struct Change {
    const char* name;
    std::vector<const char*> commands;
  };
  const Change changes[] = {
      {"an interface with an address comes",
       // Without IPv6, so that the link has no address but the one given.
       {"ip link add extra0 type veth peer name extra1", "sysctl -q -w net.ipv6.conf.extra0.disable_ipv6=1",
        "sysctl -q -w net.ipv6.conf.extra1.disable_ipv6=1", "ip addr add 10.99.0.1/24 dev extra0",
        "ip link set extra1 up", "ip link set extra0 up"}},
      {"its address goes", {"ip addr del 10.99.0.1/24 dev extra0"}},
      {"the default route goes", {"ip route del default"}},
      {"the default route comes back", {"ip route add default via 10.43.1.1"}},
  };
  std::int64_t expected = 0;
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    const auto from = logged().size();
    const auto publishedBefore = count(published);
    for (const auto* command : change.commands) ASSERT_TRUE(net->run(Place::agentNetwork, command)) << command;
    ++expected;
    const auto at = waitForLine(changed, from);
    ASSERT_TRUE(at) << printed(from);
    EXPECT_TRUE(waitForLine(published, *at)) << printed(from);
    EXPECT_EQ(count(changed), expected) << printed();
    EXPECT_EQ(count(published), publishedBefore + 1) << printed(from);
  }

  // The route goes and comes back at once: nothing is published again, also after the settle time.
  const auto from = logged().size();
  ASSERT_TRUE(net->run(Place::agentNetwork, "sh -c 'ip route del default && ip route add default via 10.43.1.1'"));
  EXPECT_FALSE(waitForLine(changed, from, 5s)) << printed(from);
  EXPECT_EQ(count(changed), expected);
}

}  // namespace
}  // namespace qv::app
