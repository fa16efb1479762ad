// A build card leaves the running agent through the owner's node: a phone registered for the card of a
// watched pipeline, entrusted to the agent against the CI providers' stand-in, gets the card's end with the
// run's outcome as a Live Activity push at the test node once the run finishes.
#include <nlohmann/json.hpp>

#include "ReachingAgent.h"
#include "contracts/BuildWatchContracts.h"
#include "contracts/LiveActivityContracts.h"
#include "contracts/NotificationContracts.h"
#include "support/ProviderStandIn.h"

namespace qv::app {
namespace {

using namespace std::chrono_literals;
using wire::MessageType;

struct BuildCardThroughNode : ReachingAgent {
  testing::RelayingNode node{"127.0.0.1", {}, "node"};
  testing::SimulatedDevices devices;
  test::ProviderStandIn standIn;
  test::TemporaryFolder stateFolder;
};

TEST_F(BuildCardThroughNode, AFinishedRunEndsItsCardWithTheOutcomeInAPushAtTheNode) {
  {
    const char* source = std::getenv("QV_SOURCE_DIR");
    std::ifstream in(std::filesystem::path(source ? source : ".") / "tests/CICDKit/golden/github-api/state.json");
    auto state = qv::parseJson(std::string(std::istreambuf_iterator<char>(in), {})).value();
    std::ofstream(stateFolder.path() / "state.json") << state.dump();
    standIn.setPersonality("github", stateFolder.path());
  }
  buildPollPeriod = 100ms;
  auto composition = compose(node.endpoint());
  auto phone = trustedPhone(composition, "Phone");
  start(std::move(composition));
  phone.agentKey = agentKeys()->signingPublicKey();
  phone.port = readyStatus(model->snapshot()->status)->port;

  const auto account = qv::Uuid::random();
  const auto card = contracts::BuildActivitySubject::identifier(account, "12");
  auto simulator = devices.greeted(phone);
  contracts::RegisterPushTokenRequest push{"token-phone", phone.keys->agreementPublicKey(), "fullClient", "com.example.app",
                                           "production"};
  auto pushed = devices.await(simulator->request<contracts::NotificationAcknowledgementDTO>(MessageType::registerPushAddress, push));
  ASSERT_TRUE(pushed) << pushed.error().text();
  contracts::RegisterActivityTokenRequest activity{card, "card-token"};
  auto registered = devices.await(
      simulator->request<contracts::NotificationAcknowledgementDTO>(MessageType::registerLiveActivity, activity));
  ASSERT_TRUE(registered) << registered.error().text();
  auto entrusted = devices.await(simulator->requestJson(
      MessageType::entrustBuildAccount,
      R"({"accountID":")" + account.text() + R"(","kind":"githubActions","apiRoot":")" + standIn.url("/api") +
          R"(","token":"gh-write-token","watched":[{"projectID":"octo/app","pipelineID":"12","pipelineName":"Release","projectName":"app"}]})"));
  ASSERT_TRUE(entrusted) << entrusted.error().text();

  // The run is seen in progress, then finishes.
  const auto asked = [&] {
    for (const auto& line : standIn.requests())
      if (line.find("/actions/workflows/12/runs") != std::string::npos) return true;
    return false;
  };
  const auto seenBy = std::chrono::steady_clock::now() + 30s;
  while (!asked() && std::chrono::steady_clock::now() < seenBy) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(asked());
  standIn.advance();

  std::optional<nlohmann::json> aps;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!aps && std::chrono::steady_clock::now() < deadline) {
    for (const auto& line : node.node.recorded("push")) {
      const auto recorded = nlohmann::json::parse(line, nullptr, false);
      if (recorded.is_discarded() || recorded.value("token", "") != "card-token") continue;
      const auto body = qv::base64Decode(recorded.value("payload", ""));
      if (!body) continue;
      aps = nlohmann::json::parse(std::string(body->asText()), nullptr, false)["aps"];
    }
    if (!aps) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(aps) << printed();
  EXPECT_EQ((*aps)["event"], "end");
  EXPECT_EQ((*aps)["content-state"]["stage"], "finished");
  EXPECT_EQ((*aps)["content-state"]["outcome"], "succeeded");
  EXPECT_EQ((*aps)["dismissal-date"].get<std::int64_t>() - (*aps)["timestamp"].get<std::int64_t>(), 180);
  devices.closeAll();
}

}  // namespace
}  // namespace qv::app
