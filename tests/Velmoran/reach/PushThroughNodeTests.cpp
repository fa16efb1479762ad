// A push leaves the running agent through the owner's node: a command that finishes in a terminal, or a
// question a shell there waits at, reaches the test node as a push whose body only the registered phone
// opens, with its own key; a node that refuses it is counted as refusing.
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

// What the phone does with a push the node recorded: read the envelope and open its content with its key.
std::optional<contracts::NotificationPayload> openOn(const std::string& recorded, const SimulatedDevice& device,
                                                     const domain::DeviceID& agent, const qv::Bytes& agentKey) {
  const auto line = qv::parseJson(recorded);
  if (!line || !line->contains("payload") || !(*line)["payload"].is_string()) return std::nullopt;
  const auto payload = qv::base64Decode((*line)["payload"].get<std::string>());
  if (!payload) return std::nullopt;
  const auto body = qv::parseJson(payload->asText());
  if (!body) return std::nullopt;
  auto envelope = contracts::PushEnvelope::fromUserInfo(*body);
  if (!envelope || envelope->agent != agent) return std::nullopt;
  notifications::PayloadCrypto crypto{std::make_shared<security::SealedNotification>(device.keys)};
  auto opened = crypto.open(envelope->sealed, agentKey);
  if (!opened) return std::nullopt;
  return *opened;
}

// The running agent with the test node as the owner's node, a workspace, and a phone that registered its
// push address with its own agreement key and went away, so the next event goes to it as a push.
struct NodePushes : ReachingAgent {
  testing::SimulatedDevices devices;

  struct Started {
    SimulatedDevice phone;
    domain::WorkspaceID workspace;
  };
  std::optional<Started> startWithAwayPhone(testing::RelayingNode& node) {
    auto composition = compose(node.endpoint());
    auto phone = trustedPhone(composition, "Phone");
    std::filesystem::create_directories(home.path() / "project");
    auto workspace = composition.workspaces->add(home.path() / "project", "Project", domain::AccessPolicy::readWrite);
    if (!workspace) return std::nullopt;
    start(std::move(composition));
    phone.agentKey = agentKeys()->signingPublicKey();
    phone.port = readyStatus(model->snapshot()->status)->port;
    auto simulator = devices.greeted(phone);
    contracts::RegisterPushTokenRequest registration{"token-phone", phone.keys->agreementPublicKey(), "fullClient",
                                                     "com.example.app", "production"};
    auto answer = devices.await(simulator->request<contracts::NotificationAcknowledgementDTO>(
        MessageType::registerPushAddress, registration));
    EXPECT_TRUE(answer) << answer.error().text();
    devices.closeAll();
    if (!answer) return std::nullopt;
    return Started{std::move(phone), workspace->id};
  }
  std::shared_ptr<terminal::PTYSession> openTerminal(const domain::WorkspaceID& workspace) {
    auto opened = background().await(parts().terminals->open(workspace, std::nullopt, {80, 24}));
    if (!opened) return nullptr;
    auto pty = background().await(parts().terminals->lookup(opened->id));
    return pty ? *pty : nullptr;
  }
  // The pushes the node recorded, once there are `count` of them (or the bound passed).
  std::vector<std::string> pushesAt(testing::RelayingNode& node, std::size_t count) {
    std::vector<std::string> pushes;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while ((pushes = node.node.recorded("push")).size() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    return pushes;
  }
  std::optional<contracts::NotificationPayload> openOn(const std::string& recorded, const SimulatedDevice& device) {
    return app::openOn(recorded, device, agentID(), agentKeys()->agreementPublicKey());
  }
};

struct PushThroughNode : NodePushes, ::testing::WithParamInterface<NodeAnswer> {
  testing::RelayingNode node{"127.0.0.1", {}, GetParam().knob};
};

TEST_P(PushThroughNode, AFinishedCommandReachesTheNodeAsAPushOnlyTheRegisteredPhoneOpens) {
  auto started = startWithAwayPhone(node);
  ASSERT_TRUE(started);
  auto pty = openTerminal(started->workspace);
  ASSERT_TRUE(pty);
  auto mark = background().await(pty->runMarked("  false\n"));
  ASSERT_TRUE(mark.has_value());

  const auto pushes = pushesAt(node, 1);
  ASSERT_EQ(pushes.size(), 1u) << printed();
  EXPECT_NE(pushes[0].find("\"token\": \"token-phone\""), std::string::npos) << pushes[0];
  const auto content = openOn(pushes[0], started->phone);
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

// The question `read -p` waits at in a real shell reaches the away phone in its push, in the watch's
// form, and only once.
struct QuestionPushThroughNode : NodePushes {
  testing::RelayingNode node{"127.0.0.1", {}, "node"};
};

TEST_F(QuestionPushThroughNode, AQuestionAShellWaitsAtReachesThePhonesPushWithItsWatchForm) {
  auto started = startWithAwayPhone(node);
  ASSERT_TRUE(started);
  auto pty = openTerminal(started->workspace);
  ASSERT_TRUE(pty);
  background().await(pty->write(qv::Bytes::fromText("read -p 'Continue? [y/N] ' answer\n")));

  auto pushes = pushesAt(node, 1);
  ASSERT_EQ(pushes.size(), 1u) << printed();
  const auto content = openOn(pushes[0], started->phone);
  ASSERT_TRUE(content) << pushes[0];
  EXPECT_EQ(content->kind, domain::EventKindDiscriminator::terminalAwaitingAnswer);
  ASSERT_TRUE(content->question) << pushes[0];
  EXPECT_EQ(content->question->question, "Continue?");
  const auto* confirmation = std::get_if<contracts::WatchQuestion::Confirmation>(&content->question->form);
  ASSERT_TRUE(confirmation);
  EXPECT_EQ(confirmation->approve, "y");
  EXPECT_EQ(confirmation->reject, "n");
  EXPECT_NE(content->question->answerability, contracts::WatchAnswerability::freeformOnPhone);
  // Pushed once: once answered, the next push is that of a command run after it.
  background().await(pty->write(qv::Bytes::fromText("y\n")));
  auto mark = background().await(pty->runMarked("  true\n"));
  ASSERT_TRUE(mark.has_value());
  pushes = pushesAt(node, 2);
  ASSERT_EQ(pushes.size(), 2u) << printed();
  const auto next = openOn(pushes[1], started->phone);
  ASSERT_TRUE(next) << pushes[1];
  EXPECT_EQ(next->kind, domain::EventKindDiscriminator::commandFinished);
  EXPECT_EQ(next->mark, mark->id.rawValue);
}

}  // namespace
}  // namespace qv::app
