// The push sender over a recording forwarder: which devices come back refused, the counts in the log
// line, and the request each kind of push becomes.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "AgentCore/reachability/RendezvousPushSender.h"
#include "support/Harness.h"

namespace qv::agent {
namespace {

using concurrency::Async;
using concurrency::testing::runToEnd;
using notifications::OutgoingPush;
using rendezvous::PushRequest;

const qv::Timestamp start = qv::timestampFromMicroseconds(1'800'000'000'000'000);
const std::int64_t startMs = 1'800'000'000'000;

OutgoingPush push(const char* device, const char* token) {
  OutgoingPush made;
  made.device = domain::DeviceID{device};
  made.token = token;
  made.payload = qv::Bytes{'{', '}'};
  return made;
}

class RendezvousPushSenderTest : public ::testing::Test {
 protected:
  RendezvousPushSender sender{[this](PushRequest request) -> Async<bool> {
                                forwarded.push_back(request);
                                co_return !refusedTokens.contains(request.token);
                              },
                              RendezvousPushSender::alertLifetime,
                              [this] {
                                ++clockReads;
                                return start + std::chrono::seconds(clockReads - 1);
                              },
                              [this](std::string line) { lines.push_back(std::move(line)); }};
  asio::io_context context;
  std::set<std::string> refusedTokens;
  std::vector<PushRequest> forwarded;
  std::vector<std::string> lines;
  int clockReads = 0;
};

TEST_F(RendezvousPushSenderTest, RefusedDevicesOnceAndPushesCounted) {
  EXPECT_TRUE(runToEnd(context, sender.send({})).empty());
  EXPECT_TRUE(forwarded.empty());
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(clockReads, 0);

  refusedTokens = {"t2"};
  EXPECT_EQ(runToEnd(context, sender.send({push("a", "t1"), push("b", "t2"), push("c", "t3")})),
            notifications::DeviceSet{domain::DeviceID{"b"}});
  EXPECT_EQ(lines.back(), "push sent: 2 accepted by the node, 1 refused");

  // Two refused pushes of one device, and a device with one push taken and one refused.
  refusedTokens = {"t2", "t3"};
  forwarded.clear();
  EXPECT_EQ(runToEnd(context, sender.send({push("b", "t2"), push("b", "t3"), push("a", "t1")})),
            notifications::DeviceSet{domain::DeviceID{"b"}});
  EXPECT_EQ(lines.back(), "push sent: 1 accepted by the node, 2 refused");
  EXPECT_EQ(clockReads, 2);  // once per batch
  for (const auto& each : forwarded) EXPECT_EQ(each.expiresAt, startMs + 1000 + 900'000);
}

TEST_F(RendezvousPushSenderTest, TheRequestOfEachKindOfPush) {
  auto alert = push("dev-1", "tok-a");
  alert.environment = contracts::PushEnvironment::production;
  auto collapsed = push("dev-1", "tok-b");
  collapsed.collapseKey = "session-7";
  collapsed.environment = contracts::PushEnvironment::development;
  auto activity = push("dev-2", "tok-live");
  activity.kind = OutgoingPush::Kind::liveActivity;
  activity.topic = "app.topic.push-type.liveactivity";

  const auto alertRequest = sender.request(alert, start);
  EXPECT_EQ(alertRequest.collapseID, "dev-1");
  EXPECT_EQ(alertRequest.expiresAt, startMs + 900'000);
  EXPECT_EQ(alertRequest.kind, rendezvous::PushKind::alert);
  EXPECT_EQ(alertRequest.environment, "production");
  EXPECT_EQ(sender.request(collapsed, start).collapseID, "session-7");
  EXPECT_EQ(sender.request(collapsed, start).environment, "development");

  const auto activityRequest = sender.request(activity, start);
  EXPECT_EQ(activityRequest.collapseID, "tok-live");
  EXPECT_EQ(activityRequest.expiresAt, startMs + 300'000);
  EXPECT_EQ(activityRequest.kind, rendezvous::PushKind::liveActivity);
  EXPECT_EQ(activityRequest.topic, "app.topic.push-type.liveactivity");
  EXPECT_EQ(activityRequest.environment, std::nullopt);
}

}  // namespace
}  // namespace qv::agent
