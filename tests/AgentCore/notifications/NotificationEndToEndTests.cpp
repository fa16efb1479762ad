// Notification requests from simulated devices over loopback QUIC: rules read and changed, push addresses
// with the devices' own keys, pushes each device opens with its key, attention that keeps a push away, and
// the history.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "AgentCore/notifications/NotificationObjects.h"
#include "contracts/ClientPresence.h"
#include "contracts/NotificationContracts.h"
#include "contracts/NotificationPayload.h"
#include "contracts/PushEnvelope.h"
#include "contracts/ServiceErrorPayload.h"
#include "core/Coder.h"
#include "support/AgentUnderTest.h"
#include "support/DeviceSimulator.h"
#include "support/TemporaryFolder.h"

namespace qv::agent {
namespace {

using concurrency::Async;
using testing::AgentUnderTest;
using testing::SimulatedDevices;
using wire::MessageType;
using K = domain::EventKindDiscriminator;

class RecordingSender final : public notifications::PushSending {
 public:
  Async<notifications::DeviceSet> send(std::vector<notifications::OutgoingPush> pushes) override {
    std::lock_guard lock(mutex_);
    sent_.insert(sent_.end(), pushes.begin(), pushes.end());
    co_return notifications::DeviceSet{};
  }
  std::vector<notifications::OutgoingPush> taken() {
    std::lock_guard lock(mutex_);
    return std::exchange(sent_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<notifications::OutgoingPush> sent_;
};

class NotificationEndToEnd : public ::testing::Test {
 protected:
  NotificationEndToEnd() {
    objects_ = NotificationObjects::make(
        agent_.executor(), concurrency::BlockingIOExecutor::make(agent_.executor(), "test.notifications", 1),
        AgentStorageLayout{data_.path()}, [] { return qv::SystemClock::shared().now(); });
    // Pushes go to the sender at once rather than after the hold.
    objects_.deferred.reset();
    notifications::NotificationFanout fanout(
        notifications::PayloadCrypto(std::make_shared<security::SealedNotification>(agentKeys_)), agent_.agentID());
    service_ = objects_.service(std::make_shared<const notifications::NotificationDispatcher>(
        objects_.rules, objects_.recipients, std::move(fanout), sender_, objects_.presence, nullptr));
    agent_.registerService(service_);
  }

  // A device connected, greeted and registered for pushes with its own agreement key.
  std::shared_ptr<testing::DeviceSimulator> registered(const testing::SimulatedDevice& device) {
    auto simulator = devices_.greeted(device);
    contracts::RegisterPushTokenRequest registration{"token-" + device.displayName,
                                                     device.keys->agreementPublicKey(), "fullClient",
                                                     "com.example.app", "production"};
    auto answer = devices_.await(simulator->request<contracts::NotificationAcknowledgementDTO>(
        MessageType::registerPushAddress, registration));
    EXPECT_TRUE(answer) << answer.error().text();
    return simulator;
  }
  template <class Response = contracts::NotificationAcknowledgementDTO, class Request>
  Response ask(testing::DeviceSimulator& simulator, MessageType type, const Request& request) {
    auto answer = devices_.await(simulator.request<Response>(type, request));
    EXPECT_TRUE(answer) << answer.error().text();
    return answer ? *answer : Response{};
  }
  // About a terminal of its own unless one is named: a second event of a kind about one subject would be
  // held back as a repeat.
  void publish(domain::EventKind kind, std::optional<qv::Timestamp> settledAt = {},
               std::optional<domain::TerminalSessionID> terminal = {}) {
    domain::DomainEvent event{domain::EventID(qv::Uuid::random()), std::move(kind),
                              qv::SystemClock::shared().now(),
                              domain::EventSubjectCase::terminalSession{
                                  terminal.value_or(domain::TerminalSessionID(qv::Uuid::random()))},
                              "make"};
    agent_.run([](std::shared_ptr<NotificationAgentService> service, domain::DomainEvent event,
                  std::optional<qv::Timestamp> settledAt) -> Async<void> {
      (void)co_await service->publish(std::move(event), std::nullopt, std::nullopt, settledAt, false);
    }(service_, std::move(event), settledAt));
  }
  // What a device does with a push body: read the envelope and open the content with its own key.
  std::optional<contracts::NotificationPayload> openOn(const notifications::OutgoingPush& push,
                                                       const testing::SimulatedDevice& device) {
    const auto body = qv::parseJson(std::string(push.payload.data.begin(), push.payload.data.end()));
    if (!body) return std::nullopt;
    auto envelope = contracts::PushEnvelope::fromUserInfo(*body);
    if (!envelope || envelope->agent != agent_.agentID()) return std::nullopt;
    notifications::PayloadCrypto crypto{std::make_shared<security::SealedNotification>(device.keys)};
    auto opened = crypto.open(envelope->sealed, agentKeys_->agreementPublicKey());
    if (!opened) return std::nullopt;
    return *opened;
  }

  AgentUnderTest agent_;
  test::TemporaryFolder data_;
  std::shared_ptr<const security::SoftwareKeyPair> agentKeys_ = security::SoftwareKeyPair::generate();
  std::shared_ptr<RecordingSender> sender_ = std::make_shared<RecordingSender>();
  NotificationObjects objects_;
  std::shared_ptr<NotificationAgentService> service_;
  SimulatedDevices devices_;
  domain::TerminalSessionID terminal_{qv::Uuid::random()};
  std::string subjectKey_ = *domain::objectKey(domain::EventSubjectCase::terminalSession{terminal_});
};

TEST_F(NotificationEndToEnd, DevicesChangeTheRulesAndOpenTheirOwnPushesUnlessTheySawTheSubject) {
  const auto phoneDevice = agent_.pairedDevice("phone");
  const auto tabletDevice = agent_.pairedDevice("tablet");
  auto phone = registered(phoneDevice);
  auto tablet = registered(tabletDevice);

  // Completed transfers are off until a device turns them on.
  publish(domain::EventKindCase::transferCompleted{});
  EXPECT_TRUE(sender_->taken().empty());
  auto settings = ask<contracts::NotificationSettingsDTO>(*phone, MessageType::notificationRules,
                                                          contracts::EmptyRequest{});
  settings.rules.push_back(contracts::NotificationRuleDTO{qv::Uuid::random(), "transferCompleted", std::nullopt, true});
  auto changed = ask<contracts::NotificationSettingsDTO>(*phone, MessageType::updateNotificationRules,
                                                         contracts::UpdateNotificationSettingsRequest{settings});
  EXPECT_TRUE(std::any_of(changed.rules.begin(), changed.rules.end(), [](const auto& rule) {
    return rule.kind == "transferCompleted" && rule.isEnabled && !rule.objectKey;
  }));
  EXPECT_EQ(ask<contracts::NotificationSettingsDTO>(*tablet, MessageType::notificationRules,
                                                    contracts::EmptyRequest{}),
            changed);
  publish(domain::EventKindCase::transferCompleted{});
  auto pushes = sender_->taken();
  ASSERT_EQ(pushes.size(), 2u) << "one sealed body for each registered device";
  std::set<std::string> openedBy;
  for (const auto& push : pushes) {
    const auto body = qv::parseJson(std::string(push.payload.data.begin(), push.payload.data.end()));
    ASSERT_TRUE(body);
    auto envelope = contracts::PushEnvelope::fromUserInfo(*body);
    ASSERT_TRUE(envelope);
    EXPECT_LE(envelope->sealed.size(), 4096u);
    const auto& device = push.device == phoneDevice.id() ? phoneDevice : tabletDevice;
    auto opened = openOn(push, device);
    ASSERT_TRUE(opened) << "the device opens its body with its own key";
    EXPECT_EQ(opened->kind, K::transferCompleted);
    EXPECT_EQ(opened->subjectName, "make");
    const auto& other = push.device == phoneDevice.id() ? tabletDevice : phoneDevice;
    EXPECT_FALSE(openOn(push, other)) << "nor can the other device";
    openedBy.insert(push.device.rawValue);
  }
  EXPECT_EQ(openedBy.size(), 2u);

  // The phone looks at the terminal, then leaves it and the app: it saw the command end.
  const auto settled = qv::SystemClock::shared().now();
  ask(*phone, MessageType::devicePresence, contracts::ClientPresenceRequest{contracts::ClientPresenceState::active});
  ask(*phone, MessageType::screenOpened, contracts::ActiveScreenRequest{subjectKey_, std::nullopt});
  ask(*phone, MessageType::screenOpened, contracts::ActiveScreenRequest{std::nullopt, std::vector<std::string>{}});
  ask(*phone, MessageType::devicePresence, contracts::ClientPresenceRequest{contracts::ClientPresenceState::away});
  publish(domain::EventKindCase::commandFinished{2, {}}, settled, terminal_);
  pushes = sender_->taken();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].device, tabletDevice.id());
  auto opened = openOn(pushes[0], tabletDevice);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->exitCode, 2);
  EXPECT_EQ(opened->subjectKey, subjectKey_);

  // The history, newest first, leaves resolved approvals out.
  publish(domain::EventKindCase::approvalResolved{domain::ApprovalID(qv::Uuid::random())});
  auto history = ask<contracts::EventHistoryResponse>(*tablet, MessageType::eventHistory, contracts::EmptyRequest{});
  std::vector<std::string> kinds;
  for (const auto& entry : history.entries) kinds.push_back(entry.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"commandFinished", "transferCompleted", "transferCompleted"}));
  devices_.closeAll();
}

}  // namespace
}  // namespace qv::agent
