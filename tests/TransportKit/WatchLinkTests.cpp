// Watch link requests are answered once; the agent's description reads an absent rendezvous list as empty.
#include <gtest/gtest.h>

#include "core/Coder.h"
#include "TransportKit/WatchLink.h"

namespace qv::transport {
namespace {

TEST(WatchLinkTests, OnlyTheFirstReplyReachesTheSender) {
  std::vector<WatchMessage> delivered;
  WatchLinkRequest request({{"ask", qv::Bytes{1}}}, std::chrono::steady_clock::now(),
                           [&delivered](WatchMessage message) { delivered.push_back(std::move(message)); });
  EXPECT_FALSE(request.isAnswered());
  EXPECT_TRUE(request.reply({{"status", qv::Bytes{2}}}));
  EXPECT_FALSE(request.reply({{"status", qv::Bytes{3}}}));
  request.refuse();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].at("status"), qv::Bytes{2});

  WatchLinkRequest late({}, std::chrono::steady_clock::now(), [&delivered](WatchMessage message) {
    delivered.push_back(std::move(message));
  });
  late.refuseLate();
  EXPECT_FALSE(late.reply({}));
  EXPECT_EQ(delivered.back(), (WatchMessage{{"refused", qv::Bytes{}}, {"late", qv::Bytes{}}}));
}

TEST(WatchLinkTests, AgentDescriptionCoding) {
  const std::string base =
      R"("id":{"rawValue":"agent-1"},"displayName":"Desk","signingPublicKey":"AQI=","agreementPublicKey":"AwQ=","addresses":["10.0.0.2"])";
  for (const std::string& tail : {std::string(""), std::string(R"(,"rendezvous":null)")}) {
    auto agent = qv::decodeText<WatchAgent>("{" + base + tail + "}");
    ASSERT_TRUE(agent.has_value()) << tail;
    EXPECT_TRUE(agent->rendezvous.empty());
    EXPECT_EQ(agent->signingPublicKey, (qv::Bytes{1, 2}));
  }
  EXPECT_FALSE(qv::decodeText<WatchAgent>(
                   R"({"id":{"rawValue":"a"},"displayName":"D","signingPublicKey":"AQI=","agreementPublicKey":"AwQ="})")
                   .has_value());
  auto written = qv::encodeText(*qv::decodeText<WatchAgent>("{" + base + "}"));
  ASSERT_TRUE(written.has_value());
  EXPECT_NE(written->find(R"("rendezvous":[])"), std::string::npos);

  WatchAgent one{domain::DeviceID("a"), "D", {}, {}, {"1", "2"}, {}};
  WatchAgent other = one;
  other.addresses = {"2", "1"};
  EXPECT_NE(one, other);
}

}  // namespace
}  // namespace qv::transport
