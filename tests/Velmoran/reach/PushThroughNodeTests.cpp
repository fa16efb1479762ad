// A push leaves the running agent through the owner's node: a command that finishes in a terminal reaches
// the test node as a push whose body only the registered phone opens, with its own key; a node that
// refuses it is counted as refusing.
#include <nlohmann/json.hpp>

#include "NotificationService/NotificationFanout.h"
#include "ReachingAgent.h"
#include "TerminalService/PTYSession.h"
#include "TerminalService/TerminalSessions.h"
#include "AgentCore/workspaces/WorkspaceRegistry.h"
#include "contracts/NotificationContracts.h"
#include "contracts/NotificationPayload.h"
#include "contracts/PushEnvelope.h"
#include "core/Coder.h"

namespace qv::app {
namespace {

using namespace std::chrono_literals;
using testing::SimulatedDevice;
using wire::MessageType;

struct NodeAnswer {
  const char* name;
  const char* knob;
  const char* tally;
};

struct PushThroughNode : ReachingAgent, ::testing::WithParamInterface<NodeAnswer> {
  testing::RelayingNode node{"127.0.0.1", {}, GetParam().knob};
  testing::SimulatedDevices devices;

  // What the phone does with a push's payload: read the envelope and open its content with its key.
  std::optional<contracts::NotificationPayload> openOn(const std::string& recorded, const SimulatedDevice& device) {
    const auto line = qv::parseJson(recorded);
    if (!line || !line->contains("payload") || !(*line)["payload"].is_string()) return std::nullopt;
    const auto payload = qv::base64Decode((*line)["payload"].get<std::string>());
    if (!payload) return std::nullopt;
    const auto body = qv::parseJson(payload->asText());
    if (!body) return std::nullopt;
    auto envelope = contracts::PushEnvelope::fromUserInfo(*body);
    if (!envelope || envelope->agent != agentID()) return std::nullopt;
    notifications::PayloadCrypto crypto{std::make_shared<security::SealedNotification>(device.keys)};
    auto opened = crypto.open(envelope->sealed, agentKeys()->agreementPublicKey());
    if (!opened) return std::nullopt;
    return *opened;
  }
};

TEST_P(PushThroughNode, AFinishedCommandReachesTheNodeAsAPushOnlyTheRegisteredPhoneOpens) {
  auto composition = compose(node.endpoint());
  auto phone = trustedPhone(composition, "Phone");
  std::filesystem::create_directories(home.path() / "project");
  auto workspace = composition.workspaces->add(home.path() / "project", "Project", domain::AccessPolicy::readWrite);
  ASSERT_TRUE(workspace.has_value());
  start(std::move(composition));
  phone.agentKey = agentKeys()->signingPublicKey();
  phone.port = readyStatus(model->snapshot()->status)->port;

  // Registered with its own agreement key, then away: the next event goes to it as a push.
  {
    auto simulator = devices.greeted(phone);
    contracts::RegisterPushTokenRequest registration{"token-phone", phone.keys->agreementPublicKey(), "fullClient",
                                                     "com.example.app", "production"};
    auto answer = devices.await(simulator->request<contracts::NotificationAcknowledgementDTO>(
        MessageType::registerPushAddress, registration));
    ASSERT_TRUE(answer) << answer.error().text();
    devices.closeAll();
  }

  auto opened = background().await(parts().terminals->open(workspace->id, std::nullopt, {80, 24}));
  ASSERT_TRUE(opened.has_value());
  auto pty = background().await(parts().terminals->lookup(opened->id));
  ASSERT_TRUE(pty.has_value());
  auto mark = background().await((*pty)->runMarked("  false\n"));
  ASSERT_TRUE(mark.has_value());

  std::vector<std::string> pushes;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while ((pushes = node.node.recorded("push")).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(pushes.size(), 1u) << printed();
  EXPECT_NE(pushes[0].find("\"token\": \"token-phone\""), std::string::npos) << pushes[0];
  const auto content = openOn(pushes[0], phone);
  ASSERT_TRUE(content) << pushes[0];
  EXPECT_EQ(content->kind, domain::EventKindDiscriminator::commandFinished);
  EXPECT_EQ(content->exitCode, 1);
  EXPECT_EQ(content->mark, mark->id.rawValue);
  // Nobody else opens it.
  EXPECT_FALSE(openOn(pushes[0], SimulatedDevice::fresh("Other")));
  EXPECT_TRUE(waitForLine(GetParam().tally)) << printed();
}

INSTANTIATE_TEST_SUITE_P(NodeAnswers, PushThroughNode,
                         ::testing::Values(NodeAnswer{"accepted", "node", "push sent: 1 accepted by the node, 0 refused"},
                                           NodeAnswer{"refused", "node,refuse-push",
                                                      "push sent: 0 accepted by the node, 1 refused"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::app
