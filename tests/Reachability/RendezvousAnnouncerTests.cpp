// The rendezvous announcer between a real directory and a recording broadcaster: one event per commit, in
// order, nothing for refused or unchanged commits, one loop after two starts, nothing after a stop.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "AgentCore/EventBroadcasting.h"
#include "AgentCore/reachability/RendezvousAnnouncer.h"
#include "AgentCore/reachability/RendezvousDirectory.h"
#include "Reachability/ReachabilityTestSupport.h"
#include "WireProtocol/ControlEvents.h"
#include "WireProtocol/WireCodec.h"
#include "support/Harness.h"

namespace qv::agent {
namespace {

using concurrency::Async;
using concurrency::testing::drain;
using testing::endpoint;

class RecordingSessions final : public EventBroadcasting {
 public:
  Async<void> broadcast(qv::Bytes payload, wire::MessageType type) override {
    EXPECT_EQ(type, wire::MessageType::rendezvousEndpointsChanged);
    sent.push_back(std::move(payload));
    co_return;
  }
  std::vector<qv::Bytes> sent;
};

class RendezvousAnnouncerTest : public ::testing::Test {
 protected:
  qv::Bytes eventFor(const std::vector<std::string>& hosts) {
    domain::RendezvousEndpoints list;
    for (const auto& each : hosts) list.entries.push_back(endpoint(each));
    return *wire::WireCodec().encode(wire::RendezvousEndpointsChangedEvent{list});
  }

  asio::io_context context;
  std::shared_ptr<RendezvousDirectory> directory =
      std::make_shared<RendezvousDirectory>(std::make_shared<InMemoryRendezvousStorage>(), nullptr);
  std::shared_ptr<RecordingSessions> sessions = std::make_shared<RecordingSessions>();
  RendezvousAnnouncer announcer{context.get_executor(), directory, sessions};
};

TEST_F(RendezvousAnnouncerTest, EachCommittedListOnceInCommitOrder) {
  ASSERT_TRUE(directory->add(endpoint("stored.example")));
  announcer.start();
  announcer.start();
  ASSERT_TRUE(directory->add(endpoint("one.example")));
  EXPECT_FALSE(directory->add(endpoint("ONE.example")));            // refused
  ASSERT_TRUE(directory->replaceAll(directory->current()));         // unchanged
  ASSERT_TRUE(directory->remove(0));
  drain(context);
  EXPECT_EQ(sessions->sent, (std::vector<qv::Bytes>{eventFor({"stored.example", "one.example"}),
                                                     eventFor({"one.example"})}));
}

TEST_F(RendezvousAnnouncerTest, NothingAfterAStopEvenForBufferedLists) {
  announcer.start();
  drain(context);
  ASSERT_TRUE(directory->add(endpoint("one.example")));
  announcer.stop();
  ASSERT_TRUE(directory->add(endpoint("two.example")));
  drain(context);
  EXPECT_TRUE(sessions->sent.empty());
}

}  // namespace
}  // namespace qv::agent
