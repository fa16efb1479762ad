// Publisher keys, the merge of built-in and manifest nodes, and the seven-day lapse.
#include <gtest/gtest.h>

#include <string>

#include "ServiceManifest/PublisherNodes.h"

namespace qv::manifest {
namespace {

using domain::RendezvousEndpoint;
using domain::RendezvousRole;

RendezvousEndpoint builtIn(std::string host, std::uint16_t port = 7443) {
  return {std::move(host), port, {RendezvousRole::signaling}, {}, {}, {}, {}};
}

ManifestNode node(std::string id, std::string host, NodeState state, std::uint16_t port = 7443) {
  return {std::move(id), {}, {}, std::move(host), port, {RendezvousRole::relay}, {}, state, {}};
}

ServiceManifest withNodes(std::vector<ManifestNode> nodes) {
  ServiceManifest manifest;
  manifest.nodes = std::move(nodes);
  return manifest;
}

std::vector<std::string> hosts(const std::vector<RendezvousEndpoint>& endpoints) {
  std::vector<std::string> out;
  for (const auto& endpoint : endpoints) out.push_back(endpoint.host + ":" + std::to_string(endpoint.port));
  return out;
}

TEST(ManifestPublisherKeys, EveryKeyMustBe32Bytes) {
  const std::string key32 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  const std::string key31 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==";
  EXPECT_FALSE(ManifestPublisherKeys::fromBase64({{"a", key32}, {"b", key31}}));
  EXPECT_FALSE(ManifestPublisherKeys::fromBase64({{"a", key32 + "\n"}}));
  const auto keys = ManifestPublisherKeys::fromBase64({{"a", key32}});
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->keyIDs(), std::set<std::string>{"a"});
  EXPECT_EQ(keys->key("a")->size(), 32u);
  EXPECT_FALSE(keys->key("A"));
  EXPECT_TRUE(ManifestPublisherKeys::fromBase64({})->keys.empty());
}

TEST(PublisherNodes, MergeTable) {
  const struct {
    const char* name;
    std::vector<RendezvousEndpoint> defaults;
    std::vector<ManifestNode> nodes;
    std::set<PublisherNodes::Address> withdrawn;
    std::vector<std::string> expected;
  } cases[] = {
      {"all retired: defaults unchanged, invalid one included",
       {builtIn("a.example"), builtIn("", 0)},
       {node("r", "a.example", NodeState::retired)},
       {},
       {"a.example:7443", ":0"}},
      {"same address in other case: the manifest's host text",
       {builtIn("A.Example")},
       {node("n", "a.EXAMPLE", NodeState::available)},
       {},
       {"a.EXAMPLE:7443"}},
      {"retired node's address loses its built-in endpoint",
       {builtIn("a.example"), builtIn("b.example")},
       {node("r", "a.example", NodeState::retired), node("n", "c.example", NodeState::available)},
       {},
       {"b.example:7443", "c.example:7443"}},
      {"withdrawn address unknown to the manifest",
       {builtIn("a.example"), builtIn("b.example")},
       {node("n", "c.example", NodeState::available)},
       {{"b.example", 7443}},
       {"a.example:7443", "c.example:7443"}},
      {"two built-ins at one address",
       {builtIn("a.example"), builtIn("A.EXAMPLE")},
       {node("n", "c.example", NodeState::available)},
       {},
       {"a.example:7443", "c.example:7443"}},
      {"two active nodes at one address: the first only",
       {},
       {node("first", "d.example", NodeState::retiring), node("second", "D.example", NodeState::available)},
       {},
       {"d.example:7443"}},
      {"built-ins first, new nodes after, then available, degraded, retiring",
       {builtIn("a.example"), builtIn("b.example"), builtIn("c.example")},
       {node("b", "b.example", NodeState::retiring), node("e", "e.example", NodeState::degraded),
        node("f", "f.example", NodeState::available), node("a", "a.example", NodeState::degraded)},
       {},
       {"c.example:7443", "f.example:7443", "a.example:7443", "e.example:7443", "b.example:7443"}},
      {"invalid endpoints dropped once merged",
       {builtIn("bad host")},
       {node("n", "c.example", NodeState::available)},
       {},
       {"c.example:7443"}},
  };
  for (const auto& test : cases)
    EXPECT_EQ(hosts(PublisherNodes::merge(test.defaults, withNodes(test.nodes), test.withdrawn, {})),
              test.expected)
        << test.name;
}

TEST(PublisherNodes, CarriedNodesComeBeforeTheManifests) {
  const auto carried = node("old", "a.example", NodeState::available, 7443);
  auto current = node("new", "A.example", NodeState::available);
  current.roles = {RendezvousRole::push};
  const auto merged = PublisherNodes::merge({builtIn("a.example")}, withNodes({current}), {},
                                            {{PublisherNodes::Address::of(carried), carried}});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].roles, EnumSet<RendezvousRole>{RendezvousRole::relay});
}

TEST(RestrictionLifetime, InForceForSevenDaysInclusive) {
  const auto received = timestampFromMicroseconds(1'700'000'000'000'000);
  const auto at = [&](std::int64_t micros) { return received + std::chrono::microseconds(micros); };
  EXPECT_TRUE(RestrictionLifetime::isInForce(received, at(0)));
  EXPECT_TRUE(RestrictionLifetime::isInForce(received, at(604'800'000'000)));
  EXPECT_FALSE(RestrictionLifetime::isInForce(received, at(604'800'001'000)));
  EXPECT_FALSE(RestrictionLifetime::isInForce(received, at(-1'000)));
  EXPECT_LT(RestrictionLifetime::age(received, at(-1'000)), Duration::zero());
  EXPECT_TRUE(RestrictionLifetime::hasNotPassed(received, received));
  EXPECT_FALSE(RestrictionLifetime::hasNotPassed(received, at(1)));
}

TEST(ServiceManifest, SupersedesOnlyAnOlderVersion) {
  ServiceManifest older, newer;
  older.version = 4;
  newer.version = 5;
  EXPECT_TRUE(newer.supersedes(std::nullopt));
  EXPECT_TRUE(newer.supersedes(older));
  EXPECT_FALSE(older.supersedes(newer));
  EXPECT_FALSE(newer.supersedes(newer));
}

}  // namespace
}  // namespace qv::manifest
