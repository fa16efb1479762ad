// Node points: what makes two equal, their JSON form, and the same point from a catalogue node and from
// an endpoint.
#include <gtest/gtest.h>

#include <unordered_set>

#include "ServiceManifest/ManifestNode.h"
#include "ServiceManifest/NodePoint.h"
#include "core/Coder.h"

namespace qv::manifest {
namespace {

const Bytes fingerprint(std::vector<std::uint8_t>(32, 7));

TEST(NodePoint, EqualityAndHashKeepLetterCaseAndFingerprint) {
  const NodePoint point{"Node.Example", 443, fingerprint};
  struct Case {
    NodePoint other;
    bool equal;
  };
  const Case cases[] = {
      {{"Node.Example", 443, fingerprint}, true},
      {{"node.example", 443, fingerprint}, false},
      {{"Node.Example", 444, fingerprint}, false},
      {{"Node.Example", 443, Bytes(std::vector<std::uint8_t>(32, 8))}, false},
      {{"Node.Example", 443, std::nullopt}, false},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(point == each.other, each.equal) << each.other.host << " " << each.other.port;
    const std::unordered_set<NodePoint> set{point, each.other};
    EXPECT_EQ(set.size(), each.equal ? 1u : 2u);
  }
}

TEST(NodePoint, JsonForm) {
  const NodePoint bare{"node.example", 443, std::nullopt};
  EXPECT_EQ(*encodeText(bare), R"({"host":"node.example","port":443})");
  EXPECT_EQ(decodeText<NodePoint>(*encodeText(bare)), bare);
  const NodePoint pinned{"node.example", 443, fingerprint};
  EXPECT_EQ(decodeText<NodePoint>(*encodeText(pinned)), pinned);
  EXPECT_FALSE(decodeText<NodePoint>(R"({"host":"node.example"})"));
  EXPECT_FALSE(decodeText<NodePoint>(R"({"port":443})"));
}

TEST(NodePoint, ACatalogueNodeAndItsEndpointMakeOnePoint) {
  ManifestNode node;
  node.id = "n1";
  node.host = "Node.Example";
  node.port = 443;
  node.keyFingerprint = fingerprint;
  node.roles.insert(domain::RendezvousRole::signaling);
  node.name = "North";
  EXPECT_EQ(NodePoint::of(node), NodePoint::of(node.endpoint()));
  EXPECT_EQ(NodePoint::of(node), (NodePoint{"Node.Example", 443, fingerprint}));
}

}  // namespace
}  // namespace qv::manifest
