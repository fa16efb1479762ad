// The route pushes take out of the running agent, as the publisher's signed manifest decides it: while the
// publisher's push gateway is open a push goes through the publisher's node; once a forced refresh (the
// owner's "update") takes in a manifest that suspends the gateway, the next push goes through the owner's
// own node and the publisher's node gets nothing.
#include <fstream>
#include <future>

#include "AgentCore/liveops/AgentLiveOps.h"
#include "ReachingAgent.h"
#include "RendezvousClient/SignalingMessages.h"
#include "ServiceManifest/ManifestCache.h"
#include "Velmoran/app/ReachabilityWiring.h"
#include "Velmoran/app/UpdateWiring.h"
#include "support/OutsidePhone.h"
#include "support/ProviderStandIn.h"
#include "support/TestSigningKey.h"

namespace qv::app {
namespace {

using namespace std::chrono_literals;

constexpr const char* keyID = "publisher-test";

struct PushRoute : ReachingAgent {
  testing::RelayingNode publisherNode;
  testing::RelayingNode ownNode;
  test::ProviderStandIn publisher;
  test::TestSigningKey publisherKey;
  deployment::ContourDeployment contour = deployment::ContourDeployment::make(
      deployment::currentContour(), publisher.url("/manifest.json"), {}, {{keyID, publisherKey.publicKeyBase64()}}, {},
      std::nullopt);

  void SetUp() override {
    ReachingAgent::SetUp();
    deployment = &contour;
  }

  // The publisher's catalogue names its node; `suspended` adds a suspension of its push gateway.
  std::string manifest(int version, bool suspended) const {
    const auto point = publisherNode.endpoint();
    std::string body = R"({"version": )" + std::to_string(version) + R"(, "issuedAt": "2026-12-01T12:00:00Z", "contour": ")" +
                       std::string(qv::rawValue(contour.contour)) + R"(", "nodes": [{"id": "p1", "host": ")" + point.host +
                       R"(", "port": )" + std::to_string(point.port) +
                       R"(, "roles": ["signaling", "relay", "push"], "state": "available", "keyFingerprint": ")" +
                       qv::base64Encode(point.keyFingerprint->span()) + R"("}])";
    if (suspended) {
      body += R"(, "availability": [{"zone": "pushGateway", "state": "suspended", "expiresAt": "2036-01-01T00:00:00Z"}])";
    }
    return body + "}";
  }
  std::string envelope(const std::string& body) const {
    return R"({"keyId": ")" + std::string(keyID) + R"(", "body": ")" + qv::base64Encode(qv::Bytes::fromText(body).span()) +
           R"(", "signature": ")" + qv::base64Encode(publisherKey.sign(body).span()) + "\"}";
  }
  // What the agent fetched a minute ago: its next scheduled refresh is far off, and a forced one may run.
  void cacheFetchedAMinuteAgo(const std::string& body) {
    manifest::ManifestCache cache(dataFolder() / "service-manifest.json",
                                  {manifest::ManifestPublisherKeys{{{keyID, publisherKey.publicKey()}}},
                                   std::string(qv::rawValue(contour.contour))},
                                  std::make_shared<manifest::InMemoryManifestVersionFloor>());
    const auto at = qv::SystemClock::shared().now() - 60s;
    ASSERT_TRUE(cache.store(qv::Bytes::fromText(envelope(body)), at));
    cache.recordAttempt(at);
  }
  void serve(const std::string& body) {
    const auto file = publisher.folder() / "manifest.json";
    const auto text = envelope(body);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    publisher.setRoutes(R"([{"target": "/manifest.json", "file": ")" + file.string() + R"(", "bodySize": )" +
                        std::to_string(text.size()) + "}]");
  }
  bool push(const std::string& token) {
    rendezvous::PushRequest request;
    request.token = token;
    request.payload = qv::Bytes::fromText("sealed");
    return background().await(parts().reachability->forwardPush(request));
  }
  static std::size_t pushesAt(const testing::RelayingNode& node) { return node.node.recorded("push").size(); }
};

TEST_F(PushRoute, ASuspendedGatewaySendsTheNextPushThroughTheOwnersNodeNotThePublishers) {
  std::filesystem::create_directories(dataFolder());
  cacheFetchedAMinuteAgo(manifest(1, false));
  if (HasFatalFailure()) return;
  serve(manifest(2, true));
  auto composition = compose({publisherNode.endpoint(), ownNode.endpoint()});
  updates = UpdateWiring::makeModel(background().executor(), composition, {"quorvantel-agent"},
                                    []() -> concurrency::Async<void> { co_return; }, [] {});
  start(std::move(composition));

  // The start's refresh took the cached manifest: the node directory adopted the catalogue's node, and
  // the model read the list again.
  const auto publisherPoint = manifest::NodePoint::of(publisherNode.endpoint());
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!background().await(parts().reachability->publisherPoints()).contains(publisherPoint) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(background().await(parts().reachability->publisherPoints()).contains(publisherPoint)) << printed();
  ASSERT_EQ(parts().liveOps->manifest()->version, 1);
  EXPECT_EQ(model->snapshot()->nodes.endpoints.size(), 2u);
  EXPECT_TRUE(publisher.requests().empty()) << "the scheduled refresh is not due yet";

  // The gateway is open: the publisher's node, first in the list, takes the push.
  ASSERT_TRUE(push("token-open")) << printed();
  EXPECT_EQ(pushesAt(publisherNode), 1u);
  EXPECT_EQ(pushesAt(ownNode), 0u);

  // The owner's "update" forces a refresh, which takes in the suspension.
  std::promise<std::string> answered;
  auto refresh = [agent = runtime](bool force) -> concurrency::Async<void> { co_await agent->refreshManifest(force); };
  ASSERT_TRUE(UpdateWiring::headlessCommand("update", background().executor(), refresh, updates,
                                            [&answered](const std::string& line) { answered.set_value(line); }));
  auto answer = answered.get_future();
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(answer.get().starts_with("update: ")) << printed();
  ASSERT_EQ(parts().liveOps->manifest()->version, 2) << printed();
  ASSERT_TRUE(parts().liveOps->isSuspended(manifest::ManifestZone::pushGateway));

  ASSERT_TRUE(push("token-suspended")) << printed();
  EXPECT_EQ(pushesAt(ownNode), 1u);
  EXPECT_EQ(pushesAt(publisherNode), 1u) << "the publisher's node gets nothing while its gateway is suspended";
  EXPECT_NE(ownNode.node.recorded("push")[0].find("token-suspended"), std::string::npos);
}

}  // namespace
}  // namespace qv::app
