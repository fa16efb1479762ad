// The presence fleet over fake channels: the node table following the list and its log lines, sleep and
// wake, the push walk and its filter, the merged stream keeping the newest waiting signals, and stop.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <mutex>

#include "FakeChannel.h"
#include "RendezvousClient/RendezvousPresenceFleet.h"
#include "support/Harness.h"

namespace qv::rendezvous {
namespace {

using namespace std::chrono_literals;
using concurrency::testing::runToEnd;
using domain::RendezvousEndpoint;
using domain::RendezvousRole;
using testing::FakeTransport;
using testing::currentVersion;
using testing::helloAnswer;

RendezvousEndpoint node(std::string host, std::vector<RendezvousRole> roles = {RendezvousRole::signaling},
                        std::optional<std::string> name = std::nullopt) {
  RendezvousEndpoint made;
  made.host = std::move(host);
  made.port = 7443;
  for (const auto role : roles) made.roles.insert(role);
  made.name = std::move(name);
  return made;
}

std::vector<std::string> hosts(const std::vector<RendezvousEndpoint>& endpoints) {
  std::vector<std::string> made;
  for (const auto& endpoint : endpoints) made.push_back(endpoint.host);
  return made;
}

class RendezvousPresenceFleetTest : public ::testing::Test {
 protected:
  RendezvousPresenceFleetTest() {
    for (const auto* host : {"a", "b", "c"}) transport_->hellos[host] = helloAnswer(currentVersion);
    transport_->answers[SignalingOperation::registration] = {SignalingOperation::registerResult,
                                                             R"({"ttl":120000})"};
    transport_->answers[SignalingOperation::push] = {SignalingOperation::pushResult, R"({"accepted":false})"};
    RendezvousClient::Timing timing{15s, 100ms, 8s, {}, {}};
    fleet_ = RendezvousPresenceFleet::make(context_.get_executor(), domain::DeviceID{"agent"}, nullptr,
                                           transport_, [this](std::string line) {
                                             std::lock_guard lock(linesMutex_);
                                             lines_.push_back(std::move(line));
                                           },
                                           timing);
  }
  void TearDown() override {
    runToEnd(context_, fleet_->stop());
    concurrency::testing::drain(context_);
  }
  void update(std::vector<RendezvousEndpoint> endpoints) {
    runToEnd(context_, fleet_->update(domain::RendezvousEndpoints{std::move(endpoints)}));
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(linesMutex_);
    return std::exchange(lines_, {});
  }
  std::vector<std::pair<std::string, SignalingOperation>> requests(SignalingOperation operation) {
    std::lock_guard lock(transport_->mutex);
    std::vector<std::pair<std::string, SignalingOperation>> kept;
    for (const auto& request : std::exchange(transport_->requests, {}))
      if (request.second == operation) kept.push_back(request);
    return kept;
  }
  PushRequest aPush() {
    PushRequest push;
    push.token = "token";
    return push;
  }

  asio::io_context context_;
  std::shared_ptr<FakeTransport> transport_ = std::make_shared<FakeTransport>();
  std::mutex linesMutex_;
  std::vector<std::string> lines_;
  std::shared_ptr<RendezvousPresenceFleet> fleet_;
};

TEST_F(RendezvousPresenceFleetTest, NodesFollowTheListByTheirKey) {
  update({node("a", {RendezvousRole::signaling}, "Alpha"), node("b", {RendezvousRole::signaling}, ""),
          node("r", {RendezvousRole::relay})});
  EXPECT_EQ(lines(), (std::vector<std::string>{"node Alpha added to the presence fleet",
                                               "node b added to the presence fleet"}));
  // No hello listed a reflection endpoint: every node was asked, and so connected.
  EXPECT_TRUE(runToEnd(context_, fleet_->reflectionEndpoints()).empty());
  EXPECT_EQ(hosts(runToEnd(context_, fleet_->connectedEndpoints())), (std::vector<std::string>{"a", "b"}));

  // Reordering, renaming and a duplicate keep every client and log nothing.
  update({node("b"), node("a", {RendezvousRole::signaling}, "Renamed"), node("b")});
  EXPECT_TRUE(lines().empty());
  const auto stored = runToEnd(context_, fleet_->nodeEndpoints());
  EXPECT_EQ(hosts(stored), (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(stored[1].name, "Renamed");
  // The client keeps the endpoint it was built with.
  EXPECT_EQ(runToEnd(context_, fleet_->connectedEndpoints()).at(1).name, "Alpha");
  EXPECT_EQ(transport_->channels.size(), 2u);
  EXPECT_EQ(transport_->channels[0]->closes, 0);

  // Another role set makes another node: the old one's session closes.
  update({node("a", {RendezvousRole::signaling, RendezvousRole::push}), node("b")});
  EXPECT_EQ(lines(), (std::vector<std::string>{"node Renamed removed from the list: presence withdrawn",
                                               "node a added to the presence fleet"}));
  EXPECT_EQ(transport_->channels[0]->closes, 1);

  update({node("r", {RendezvousRole::relay, RendezvousRole::push})});
  EXPECT_EQ(lines().size(), 2u);
  EXPECT_TRUE(runToEnd(context_, fleet_->nodeEndpoints()).empty());
}

TEST_F(RendezvousPresenceFleetTest, PushesTryPushNodesFirstAndSkipFilteredOnes) {
  transport_->hostAnswers["c"][SignalingOperation::push] = {SignalingOperation::pushResult, R"({"accepted":true})"};
  EXPECT_FALSE(runToEnd(context_, fleet_->forwardPush(aPush())));
  update({node("a"), node("b", {RendezvousRole::signaling, RendezvousRole::push}), node("c")});
  requests(SignalingOperation::push);
  EXPECT_TRUE(runToEnd(context_, fleet_->forwardPush(aPush())));
  const std::vector<std::pair<std::string, SignalingOperation>> walked{
      {"b", SignalingOperation::push}, {"a", SignalingOperation::push}, {"c", SignalingOperation::push}};
  EXPECT_EQ(requests(SignalingOperation::push), walked);

  RendezvousPresenceFleet::EndpointFilter notC = [](const RendezvousEndpoint& endpoint) {
    return endpoint.host != "c";
  };
  EXPECT_FALSE(runToEnd(context_, fleet_->forwardPush(aPush(), notC)));
  EXPECT_EQ(requests(SignalingOperation::push).size(), 2u);
}

TEST_F(RendezvousPresenceFleetTest, SleepWakeAndNodesAddedWhileAsleep) {
  EXPECT_EQ(runToEnd(context_, fleet_->setAsleep(true)), 0);
  update({node("a"), node("b")});
  // Each node added while asleep registered once, asleep.
  EXPECT_EQ(requests(SignalingOperation::registration).size(), 2u);
  for (const auto& channel : transport_->channels)
    EXPECT_NE(channel->sent().back().payload.asText().find(R"("asleep":true)"), std::string::npos);
  EXPECT_EQ(runToEnd(context_, fleet_->setAsleep(true)), 2);
  EXPECT_EQ(runToEnd(context_, fleet_->setAsleep(false)), 0);
  EXPECT_EQ(requests(SignalingOperation::registration).size(), 2u);

  // Stopped, then filled again: still asleep, no presence until started again.
  runToEnd(context_, fleet_->stop());
  update({node("c")});
  EXPECT_EQ(runToEnd(context_, fleet_->setAsleep(true)), 1);
}

TEST_F(RendezvousPresenceFleetTest, TheMergedStreamKeepsTheNewestWaitingSignals) {
  update({node("a")});
  runToEnd(context_, fleet_->reflectionEndpoints());
  const auto channel = transport_->channels.at(0);
  for (int index = 0; index < 100; ++index)
    channel->deliver(SignalingFrame{1, SignalingOperation::deliver, false, 0,
                                    qv::Bytes::fromText(R"({"body":"","from":")" + std::to_string(index) + "\"}")});
  while (concurrency::testing::drain(context_) > 0) {
  }
  for (int index = 100 - RendezvousPresenceFleet::waitingSignals; index < 100; ++index)
    EXPECT_EQ(runToEnd(context_, fleet_->incomingSignals().next())->claimedSender.rawValue, std::to_string(index));

  // The reader keeps its stream across a stop; new nodes feed it.
  runToEnd(context_, fleet_->stop());
  update({node("b")});
  runToEnd(context_, fleet_->reflectionEndpoints());
  transport_->channels.back()->deliver(
      SignalingFrame{1, SignalingOperation::deliver, false, 0, qv::Bytes::fromText(R"({"body":"","from":"late"})")});
  EXPECT_EQ(runToEnd(context_, fleet_->incomingSignals().next())->claimedSender.rawValue, "late");
}

}  // namespace
}  // namespace qv::rendezvous
