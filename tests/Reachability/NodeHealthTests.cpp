// Node health, troubles and update advice from constructed lists and manifests: the matching rules
// (letter case counts for the live list, not for the catalogue or the publisher's points) and the texts.
#include <gtest/gtest.h>

#include "AgentCore/reachability/NodeHealth.h"

namespace qv::agent {
namespace {

using domain::RendezvousEndpoint;
using manifest::NodeState;
using rendezvous::NodeBuild;
using Kind = NodeTrouble::Kind;

RendezvousEndpoint pinnedEndpoint(std::string host, std::optional<std::string> name = std::nullopt, bool pinned = true) {
  RendezvousEndpoint made;
  made.host = std::move(host);
  made.port = 7443;
  made.name = std::move(name);
  if (pinned) made.keyFingerprint = qv::Bytes(std::vector<std::uint8_t>(32, 1));
  return made;
}

manifest::ServiceManifest catalogue(std::vector<std::pair<std::string, NodeState>> nodes) {
  manifest::ServiceManifest made;
  for (auto& [host, state] : nodes) {
    manifest::ManifestNode node;
    node.host = host;
    node.port = 7443;
    node.state = state;
    made.nodes.push_back(std::move(node));
  }
  return made;
}

TEST(NodeHealthTest, LiveOnlyForTheExactHostAndTheTextsOfEachState) {
  const std::vector<RendezvousEndpoint> live{pinnedEndpoint("node.example")};
  EXPECT_EQ(NodeHealthPhrasing::of(pinnedEndpoint("node.example"), live), NodeHealth::live);
  EXPECT_EQ(NodeHealthPhrasing::of(pinnedEndpoint("Node.example"), live), NodeHealth::silent);
  EXPECT_EQ(NodeHealthPhrasing::of(pinnedEndpoint("other.example", std::nullopt, false), live),
            NodeHealth::silentWithoutFingerprint);
  EXPECT_EQ(NodeHealthPhrasing::label(NodeHealth::silentWithoutFingerprint), "not responding \u2014 no fingerprint");
  EXPECT_EQ(NodeHealthPhrasing::advice(NodeHealth::live), std::nullopt);
  EXPECT_TRUE(NodeHealthPhrasing::advice(NodeHealth::silent)->starts_with("No signalling session to the node."));
}

TEST(NodeTroubleTest, SilenceThenTheFirstCatalogueNodeAtTheAddress) {
  const auto a = pinnedEndpoint("a.example", "Home");
  const auto b = pinnedEndpoint("b.example", "");
  const auto c = pinnedEndpoint("c.example");
  const auto manifest = catalogue({{"A.EXAMPLE", NodeState::degraded},
                                   {"b.example", NodeState::available},
                                   {"b.example", NodeState::degraded},
                                   {"c.example", NodeState::retiring}});
  // Nothing live, silence not judged yet: the catalogue speaks, and the first node at an address decides.
  auto troubles = NodeTrouble::list({a, b, c}, {}, manifest, false);
  EXPECT_EQ(troubles, (std::vector<NodeTrouble>{{a, Kind::degraded}, {c, Kind::retiring}}));
  EXPECT_EQ(troubles[0].text(), "Server Home: problems reported by Quorvantel");
  EXPECT_EQ(troubles[1].text(), "Server c.example is being retired");
  EXPECT_EQ(troubles[1].id(), "c.example:7443");

  // Silence judged: a silent endpoint is only silent, whatever the catalogue says.
  troubles = NodeTrouble::list({a, b, c}, {c}, manifest, true);
  EXPECT_EQ(troubles, (std::vector<NodeTrouble>{{a, Kind::silent}, {b, Kind::silent}, {c, Kind::retiring}}));
  EXPECT_EQ(troubles[1].text(), "Server b.example is not responding");
  EXPECT_EQ(NodeTrouble::summary({a, b, c}, troubles), std::nullopt);
  EXPECT_EQ(NodeTrouble::summary({a, b}, NodeTrouble::list({a, b}, {}, std::nullopt, true)),
            "No server answers: devices reach this computer only on the local network");
  EXPECT_EQ(NodeTrouble::summary({}, {}), std::nullopt);
  EXPECT_TRUE(NodeTrouble::list({a}, {}, catalogue({{"a.example", NodeState::retired}}), false).empty());
}

TEST(NodeUpdateTest, OwnNodesWithAnOlderBuild) {
  struct Case {
    std::optional<std::string> reported;
    bool advised;
  };
  const std::vector<Case> cases{{"1.1.9", true}, {"1", true},     {std::nullopt, true}, {"1.2", false},
                                {"1.2.0", false}, {"1.10.0", false}, {"word", false},   {"1.2.0.1", false},
                                {"1..2", false}};
  const auto own = pinnedEndpoint("own.example", "Attic");
  for (const auto& each : cases) {
    SCOPED_TRACE(each.reported.value_or("unnamed"));
    const auto updates = NodeUpdate::list({own}, {{own, NodeBuild{each.reported}}}, {}, "1.2.0");
    EXPECT_EQ(updates.size(), each.advised ? 1U : 0U);
  }

  const auto update = NodeUpdate::list({own}, {{own, NodeBuild{"1.1.9"}}}, {}, "1.2.0").at(0);
  EXPECT_EQ(update.status(), "node 1.1.9 \u00B7 update to 1.2.0");
  EXPECT_EQ(NodeUpdate({own, NodeBuild{}, "1.2.0"}).status(), "older node \u00B7 update to 1.2.0");
  EXPECT_EQ(update.headline(), "Your server Attic needs an update to 1.2.0");
  EXPECT_TRUE(update.advice().starts_with("This agent was released with node 1.2.0. Pull the new image"));

  // The publisher's nodes, in any letter case, and nodes that reported nothing get no advice.
  const auto publisher = pinnedEndpoint("pub.example");
  manifest::NodePoint point{"PUB.example", 7443, std::nullopt};
  EXPECT_TRUE(NodeUpdate::list({publisher, own}, {{publisher, NodeBuild{}}}, {point}, "1.2.0").empty());
}

}  // namespace
}  // namespace qv::agent
