// The node directory over constructed manifests: what a refresh does to the owner's list and to the
// remembered points, when it does nothing, the catalogue view, and "node-directory.json".
#include <gtest/gtest.h>

#include <fstream>

#include "AgentCore/reachability/NodeDirectory.h"
#include "platform/posix/SystemCalls.h"
#include "support/TemporaryFolder.h"

namespace qv::agent {
namespace {

using domain::RendezvousEndpoint;
using domain::RendezvousRole;
using manifest::ManifestNode;
using manifest::NodeState;
using manifest::ServiceManifest;

RendezvousEndpoint owners(std::string host, std::uint16_t port = 7443) {
  return {std::move(host), port, {RendezvousRole::signaling}, {}, {}, {}, {}};
}

ManifestNode node(std::string id, std::string host, NodeState state = NodeState::available, std::uint16_t port = 7443) {
  return {std::move(id), "Node " + host, "DE", std::move(host), port, {RendezvousRole::relay, RendezvousRole::signaling},
          {}, state, {}};
}

ServiceManifest catalogue(std::vector<ManifestNode> nodes) {
  ServiceManifest manifest;
  manifest.nodes = std::move(nodes);
  return manifest;
}

std::vector<std::string> hosts(const domain::RendezvousEndpoints& endpoints) {
  std::vector<std::string> out;
  for (const auto& endpoint : endpoints.entries) out.push_back(endpoint.host + ":" + std::to_string(endpoint.port));
  return out;
}

class NodeDirectoryTest : public ::testing::Test {
 protected:
  void start(std::vector<RendezvousEndpoint> working, std::vector<RendezvousEndpoint> contour = {}) {
    list = std::make_shared<RendezvousDirectory>(
        std::make_shared<InMemoryRendezvousStorage>(domain::RendezvousEndpoints{std::move(working)}), nullptr);
    directory = std::make_unique<NodeDirectory>(memory, list, std::move(contour));
  }
  std::vector<std::string> now() { return hosts(list->current()); }

  std::shared_ptr<InMemoryNodeDirectoryStorage> memory = std::make_shared<InMemoryNodeDirectoryStorage>();
  std::shared_ptr<RendezvousDirectory> list;
  std::unique_ptr<NodeDirectory> directory;
};

TEST_F(NodeDirectoryTest, NothingChangesWithoutAnActiveCatalogue) {
  start({owners("mine.example"), owners("old.example")});
  const auto active = catalogue({node("a", "a.example")});
  EXPECT_FALSE(directory->refresh(std::nullopt, false));
  EXPECT_FALSE(directory->refresh(active, true));
  EXPECT_FALSE(directory->refresh(catalogue({}), false));
  EXPECT_FALSE(directory->refresh(catalogue({node("old", "old.example", NodeState::retired)}), false));
  EXPECT_EQ(now(), (std::vector<std::string>{"mine.example:7443", "old.example:7443"}));
  EXPECT_TRUE(memory->load().adopted.empty());
  EXPECT_TRUE(directory->entries(std::nullopt).empty());
}

// The catalogue over several refreshes: nodes added, a contour default dropped, the owner's own entry
// kept, a moved node followed in place, an owner's removal undone, degraded and retiring nodes behind.
TEST_F(NodeDirectoryTest, RefreshesFollowTheCatalogue) {
  start({owners("contour.example"), owners("mine.example"), owners("A.EXAMPLE")}, {owners("contour.example")});

  EXPECT_TRUE(directory->refresh(catalogue({node("a", "a.example"), node("b", "b.example")}), false));
  EXPECT_EQ(now(), (std::vector<std::string>{"mine.example:7443", "a.example:7443", "b.example:7443"}));
  // Rewritten from the catalogue, letter case and all.
  EXPECT_EQ(list->current().entries[1].name, "Node a.example");
  EXPECT_EQ(directory->adoptedPoints(),
            (std::set<manifest::NodePoint>{{"a.example", 7443, {}}, {"b.example", 7443, {}}}));

  // "a" moves: its entry takes the new address where the old one stood.
  EXPECT_TRUE(directory->refresh(catalogue({node("a", "a2.example", NodeState::available, 8443), node("b", "b.example")}), false));
  EXPECT_EQ(now(), (std::vector<std::string>{"mine.example:7443", "a2.example:8443", "b.example:7443"}));
  EXPECT_EQ(memory->load().adopted.at("a").point, (manifest::NodePoint{"a2.example", 8443, {}}));

  // The owner removes "b"; the next refresh brings it back. "b" leaving the catalogue drops it.
  ASSERT_TRUE(list->remove(2));
  EXPECT_TRUE(directory->refresh(catalogue({node("a", "a2.example", NodeState::available, 8443), node("b", "b.example")}), false));
  EXPECT_EQ(now(), (std::vector<std::string>{"mine.example:7443", "a2.example:8443", "b.example:7443"}));
  EXPECT_TRUE(directory->refresh(catalogue({node("a", "a2.example", NodeState::degraded, 8443), node("c", "c.example", NodeState::retiring),
                                            node("d", "d.example")}),
                                 false));
  EXPECT_EQ(now(), (std::vector<std::string>{"mine.example:7443", "d.example:7443", "a2.example:8443", "c.example:7443"}));
}

TEST_F(NodeDirectoryTest, TheRememberedPointsChangeEvenWhenTheListDoesNot) {
  start({owners("a.example")});
  auto first = node("a", "a.example");
  first.keyFingerprint = qv::Bytes(std::vector<std::uint8_t>(32, 1));
  // A repeated id: the first active node with it is remembered.
  EXPECT_TRUE(directory->refresh(catalogue({first, node("a", "z.example", NodeState::retiring)}), false));
  EXPECT_EQ(memory->load().adopted.at("a").point.host, "a.example");
  const auto before = list->current();
  auto again = first;
  again.state = NodeState::available;
  EXPECT_FALSE(directory->refresh(catalogue({again, node("a", "z.example", NodeState::retiring)}), false));
  EXPECT_EQ(list->current(), before);
  EXPECT_EQ(memory->load().adopted.size(), 1u);
}

TEST_F(NodeDirectoryTest, TheCatalogueViewSaysWhichNodesTheListHolds) {
  start({owners("A.example"), owners("mine.example")});
  const auto manifest = catalogue({node("a", "a.example"), node("r", "r.example", NodeState::retired), node("b", "b.example")});
  const auto entries = directory->entries(manifest);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (NodeDirectory::Entry{manifest.nodes[0], true}));
  EXPECT_FALSE(entries[1].isAdopted);
  EXPECT_FALSE(entries[2].isAdopted);
}

TEST(FileNodeDirectoryStorageTest, WritesCompactJsonAndReadsWhatItCanElseStartsEmpty) {
  test::TemporaryFolder folder;
  const auto file = folder.path() / "data" / "node-directory.json";
  FileNodeDirectoryStorage storage(file);
  EXPECT_TRUE(storage.load().adopted.empty());

  NodeDirectoryState state;
  state.adopted["a"] = {{"A.example", 7443, qv::Bytes(std::vector<std::uint8_t>{1, 2, 3})}};
  state.adopted["b"] = {{"b.example", 8443, {}}};
  ASSERT_TRUE(storage.save(state));
  EXPECT_EQ(storage.load(), state);
  const auto text = platform::posix::readWholeFile(file);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find('\n'), std::string::npos);
  EXPECT_NE(text->find(R"("keyFingerprint":"AQID")"), std::string::npos);

  for (const char* damaged : {"{}", "not json", R"({"adopted":{"a":{"point":{"host":"x"}}}})"}) {
    SCOPED_TRACE(damaged);
    std::ofstream(file) << damaged;
    EXPECT_TRUE(storage.load().adopted.empty());
    // The damaged file stays until a save replaces it.
    EXPECT_EQ(*platform::posix::readWholeFile(file), damaged);
  }
  ASSERT_TRUE(storage.save(state));
  EXPECT_EQ(storage.load(), state);
}

}  // namespace
}  // namespace qv::agent
