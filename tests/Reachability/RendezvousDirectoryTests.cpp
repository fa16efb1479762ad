// The rendezvous directory over an in-memory storage that counts its saves: the checks of each change,
// commits that change nothing, a failed save, subscribers in commit order and edits from many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "AgentCore/reachability/RendezvousDirectory.h"
#include "Reachability/ReachabilityTestSupport.h"
#include "SecurityKit/SecurityAuditLog.h"

namespace qv::agent {
namespace {

namespace error = rendezvous_directory_error;
using domain::RendezvousEndpoint;
using domain::RendezvousEndpoints;
using Defect = RendezvousEndpoint::Defect;
using testing::endpoint;

class CountingStorage final : public RendezvousStorage {
 public:
  RendezvousEndpoints load() override { return memory.load(); }
  std::expected<void, RendezvousStorageFailure> save(const RendezvousEndpoints& endpoints) override {
    ++saves;
    if (failing) return std::unexpected(RendezvousStorageFailure{"write"});
    return memory.save(endpoints);
  }
  InMemoryRendezvousStorage memory;
  std::atomic<int> saves = 0;
  bool failing = false;
};

class RendezvousDirectoryTest : public ::testing::Test {
 protected:
  std::vector<std::string> hosts() {
    std::vector<std::string> listed;
    for (const auto& each : directory->current().entries) listed.push_back(each.host);
    return listed;
  }
  std::shared_ptr<CountingStorage> storage = std::make_shared<CountingStorage>();
  std::shared_ptr<security::InMemoryAuditStorage> trail = std::make_shared<security::InMemoryAuditStorage>();
  std::shared_ptr<RendezvousDirectory> directory = std::make_shared<RendezvousDirectory>(
      storage, std::make_shared<security::SecurityAuditLog>(trail, security::SecurityAuditLog::agentCapacity, nullptr,
                                                            [] { return qv::Timestamp{}; }));
};

TEST_F(RendezvousDirectoryTest, ChecksOfEachChange) {
  ASSERT_TRUE(directory->add(endpoint("Node.Example")));
  EXPECT_EQ(directory->add(endpoint("node.example")),
            RendezvousDirectory::Result<void>(std::unexpected(error::DuplicateEntry{"Node.Example", 7443})));
  EXPECT_TRUE(directory->add(endpoint("node.example", 443)));
  EXPECT_EQ(directory->add(endpoint(" \t ")),
            RendezvousDirectory::Result<void>(std::unexpected(error::MalformedEntry{Defect::emptyHost})));

  // Names and regions are trimmed; blank ones are absent, regions upper-cased.
  ASSERT_TRUE(directory->relabel(0, "  ", " sg "));
  EXPECT_EQ(directory->current().entries[0].name, std::nullopt);
  EXPECT_EQ(directory->current().entries[0].region, "SG");
  for (const char* region : {"S1", "SGP"})
    EXPECT_EQ(directory->relabel(0, std::nullopt, region),
              RendezvousDirectory::Result<void>(std::unexpected(error::MalformedEntry{Defect::malformedRegion})));

  const auto outOfRange = RendezvousDirectory::Result<void>(std::unexpected(error::IndexOutOfRange{}));
  ASSERT_TRUE(directory->add(endpoint("third.example")));
  EXPECT_EQ(directory->move(0, 4), outOfRange);
  EXPECT_EQ(directory->move(-1, 0), outOfRange);
  EXPECT_EQ(directory->remove(3), outOfRange);
  EXPECT_EQ(directory->remove(-1), outOfRange);
  ASSERT_TRUE(directory->move(0, 3));
  EXPECT_EQ(hosts(), (std::vector<std::string>{"node.example", "third.example", "Node.Example"}));
  ASSERT_TRUE(directory->move(2, 0));
  EXPECT_EQ(hosts(), (std::vector<std::string>{"Node.Example", "node.example", "third.example"}));

  // A whole list: the later of two duplicates is named, and a defect anywhere comes first.
  EXPECT_EQ(directory->replaceAll({{endpoint("a.example"), endpoint("A.example")}}),
            RendezvousDirectory::Result<void>(std::unexpected(error::DuplicateEntry{"A.example", 7443})));
  EXPECT_EQ(directory->replaceAll({{endpoint("a.example"), endpoint("A.example"), endpoint("c.example", 0)}}),
            RendezvousDirectory::Result<void>(std::unexpected(error::MalformedEntry{Defect::zeroPort})));
  ASSERT_TRUE(directory->replaceAll({}));
  EXPECT_EQ(directory->remove(0), outOfRange);
  EXPECT_EQ(directory->relabel(0, "x", std::nullopt), outOfRange);
}

TEST_F(RendezvousDirectoryTest, AnEditThatNamesItsEntryFindsItWhereItStandsOrIsRefused) {
  ASSERT_TRUE(directory->replaceAll({{endpoint("a.example"), endpoint("b.example"), endpoint("c.example")}}));
  const auto outOfRange = RendezvousDirectory::Result<void>(std::unexpected(error::IndexOutOfRange{}));
  auto named = [](const std::string& host) { return RendezvousEntryAddress{host, 7443}; };
  // Pressed at 1 while b stood there; an earlier remove moved it to 0.
  ASSERT_TRUE(directory->remove(0, named("a.example")));
  ASSERT_TRUE(directory->remove(1, named("b.example")));
  EXPECT_EQ(hosts(), std::vector<std::string>{"c.example"});
  EXPECT_EQ(directory->remove(0, named("b.example")), outOfRange) << "gone: the entry now at 0 stays";
  EXPECT_EQ(directory->relabel(0, named("a.example"), "x", std::nullopt), outOfRange);
  ASSERT_TRUE(directory->relabel(5, named("c.example"), "Third", std::nullopt));
  EXPECT_EQ(directory->current().entries[0].name, "Third");
  // A move counts the owner's positions: it is refused unless the entry is still where it was seen.
  ASSERT_TRUE(directory->add(endpoint("d.example")));
  EXPECT_EQ(directory->move(0, named("d.example"), 2), outOfRange);
  ASSERT_TRUE(directory->move(1, named("d.example"), 0));
  EXPECT_EQ(hosts(), (std::vector<std::string>{"d.example", "c.example"}));
}

TEST_F(RendezvousDirectoryTest, OnlyEffectiveChangesAreSavedAndPublishedInCommitOrder) {
  ASSERT_TRUE(directory->add(endpoint("one.example")));
  auto changes = directory->changes();
  const int saves = storage->saves;
  // The same list again, and a relabel that normalises to what is stored: nothing happens.
  ASSERT_TRUE(directory->replaceAll({{endpoint(" one.example ")}}));
  ASSERT_TRUE(directory->relabel(0, " ", std::nullopt));
  EXPECT_EQ(storage->saves, saves);
  EXPECT_FALSE(changes.tryNext());
  EXPECT_EQ(trail->all().size(), 1u);

  storage->failing = true;
  EXPECT_FALSE(directory->add(endpoint("two.example")));
  EXPECT_EQ(hosts(), std::vector<std::string>{"one.example"});
  EXPECT_FALSE(changes.tryNext());
  EXPECT_EQ(trail->all().size(), 1u);
  storage->failing = false;

  // Many threads adding at once: none loses another's entry, and the subscriber sees every list once,
  // each one entry longer than the last.
  std::vector<std::thread> editors;
  for (int thread = 0; thread < 4; ++thread)
    editors.emplace_back([this, thread] {
      for (int index = 0; index < 25; ++index)
        EXPECT_TRUE(directory->add(endpoint("n" + std::to_string(thread) + "-" + std::to_string(index) + ".example")));
    });
  for (auto& editor : editors) editor.join();
  EXPECT_EQ(directory->current().entries.size(), 101u);
  const auto audited = trail->all();
  ASSERT_EQ(audited.size(), 101u);
  EXPECT_EQ(audited.back().kind, security::SecurityEvent::Kind::rendezvousEndpointsChanged);
  for (std::size_t expected = 2; expected <= 101; ++expected) {
    auto next = changes.tryNext();
    ASSERT_TRUE(next && *next);
    EXPECT_EQ((*next)->entries.size(), expected);
  }
  EXPECT_FALSE(changes.tryNext());
}

}  // namespace
}  // namespace qv::agent
