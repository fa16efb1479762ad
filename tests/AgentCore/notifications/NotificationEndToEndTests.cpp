// Notification requests from simulated devices over loopback QUIC: rules read and changed, push addresses
// with the devices' own keys, pushes each device opens with its key, attention that keeps a push away, a
// delegated device's narrower share, held pushes, and the history.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "AgentCore/notifications/NotificationObjects.h"
#include "Concurrency/Sleep.h"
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

class LockedRecordingSender final : public notifications::PushSending {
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
  // Pushes go to the sender at once unless they are held, and then until the test releases the hold.
  explicit NotificationEndToEnd(bool holdPushes = false) {
    objects_ = NotificationObjects::make(
        agent_.executor(), concurrency::BlockingIOExecutor::make(agent_.executor(), "test.notifications", 1),
        AgentStorageLayout{data_.path()}, [] { return qv::SystemClock::shared().now(); });
    objects_.deferred.reset();
    if (holdPushes) {
      objects_.deferred = notifications::DeferredPush::make(
          agent_.executor(), notifications::DeferredPush::defaultDelay,
          [released = released_](notifications::DeferredPush::Duration,
                                 concurrency::CancelToken token) -> Async<bool> {
            while (!released->load()) {
              if (!co_await concurrency::sleepFor(std::chrono::milliseconds(10), token)) co_return false;
            }
            co_return true;
          });
    }
    notifications::NotificationFanout fanout(
        notifications::PayloadCrypto(std::make_shared<security::SealedNotification>(agentKeys_)), agent_.agentID());
    service_ = objects_.service(std::make_shared<const notifications::NotificationDispatcher>(
        objects_.rules, objects_.recipients, std::move(fanout), sender_, objects_.presence, objects_.deferred));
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

  // Held pushes leave once this is set.
  std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(false);
  AgentUnderTest agent_;
  test::TemporaryFolder data_;
  std::shared_ptr<const security::SoftwareKeyPair> agentKeys_ = security::SoftwareKeyPair::generate();
  std::shared_ptr<LockedRecordingSender> sender_ = std::make_shared<LockedRecordingSender>();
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

// A device paired through a delegation holds narrower rights: it registers as delegated whatever its request
// claims, hears only of the kinds meant for such devices, and may read the rules but never change them.
TEST_F(NotificationEndToEnd, ADelegatedDeviceHearsOnlyItsKindsAndCannotChangeTheRules) {
  const auto phoneDevice = agent_.pairedDevice("phone");
  const auto watchDevice = agent_.trust(testing::SimulatedDevice::fresh("watch"), domain::CapabilitySet::view);
  auto phone = registered(phoneDevice);
  // Its registration says "fullClient"; the session's rights decide.
  auto watch = registered(watchDevice);

  const auto before = ask<contracts::NotificationSettingsDTO>(*watch, MessageType::notificationRules,
                                                              contracts::EmptyRequest{});
  auto wanted = before;
  wanted.rules.push_back(contracts::NotificationRuleDTO{qv::Uuid::random(), "commandFinished", std::nullopt, false});
  const auto changed = devices_.await(watch->request<contracts::NotificationSettingsDTO>(
      MessageType::updateNotificationRules, contracts::UpdateNotificationSettingsRequest{wanted}));
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().code(), "NOT_PERMITTED_FOR_DEVICE");
  ASSERT_TRUE(changed.error().payload);
  EXPECT_EQ(changed.error().payload->domain, "security");
  // Refused before its payload is read.
  const auto garbled = devices_.await(watch->requestJson(MessageType::updateNotificationRules, "[1,"));
  ASSERT_FALSE(garbled);
  EXPECT_EQ(garbled.error().code(), "NOT_PERMITTED_FOR_DEVICE");
  EXPECT_EQ(ask<contracts::NotificationSettingsDTO>(*phone, MessageType::notificationRules, contracts::EmptyRequest{}),
            before);

  struct Case {
    domain::EventKind kind;
    bool watchHears;
  };
  const Case cases[] = {
      {domain::EventKindCase::commandFinished{1, {}}, false},
      {domain::EventKindCase::aiSessionFinished{}, false},
      {domain::EventKindCase::terminalAwaitingAnswer{}, true},
      {domain::EventKindCase::managedProcessCrashed{domain::ExitInfo{std::nullopt, 9, {}}}, true},
      {domain::EventKindCase::newDevicePaired{}, true},
  };
  for (const auto& test : cases) {
    const auto kind = domain::discriminator(test.kind);
    SCOPED_TRACE(std::string(rawValue(kind)));
    publish(test.kind);
    const auto pushes = sender_->taken();
    ASSERT_EQ(pushes.size(), test.watchHears ? 2u : 1u);
    for (const auto& push : pushes) {
      const auto& device = push.device == phoneDevice.id() ? phoneDevice : watchDevice;
      auto opened = openOn(push, device);
      ASSERT_TRUE(opened) << device.displayName;
      EXPECT_EQ(opened->kind, kind);
    }
    EXPECT_TRUE(std::any_of(pushes.begin(), pushes.end(),
                            [&](const auto& push) { return push.device == phoneDevice.id(); }));
  }
  devices_.closeAll();
}

class HeldNotificationPushes : public NotificationEndToEnd {
 protected:
  HeldNotificationPushes() : NotificationEndToEnd(/*holdPushes=*/true) {}
};

// Pushes wait a moment before they leave; a device that comes back to the app meanwhile gets none.
TEST_F(HeldNotificationPushes, ADeviceBackInTheAppHasItsHeldPushDropped) {
  const auto phoneDevice = agent_.pairedDevice("phone");
  const auto tabletDevice = agent_.pairedDevice("tablet");
  auto phone = registered(phoneDevice);
  auto tablet = registered(tabletDevice);

  publish(domain::EventKindCase::commandFinished{0, {}});
  EXPECT_EQ(objects_.deferred->heldCount(), 2);
  ask(*tablet, MessageType::devicePresence, contracts::ClientPresenceRequest{contracts::ClientPresenceState::active});
  EXPECT_EQ(objects_.deferred->heldCount(), 1);

  released_->store(true);
  std::vector<notifications::OutgoingPush> sent;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (objects_.deferred->heldCount() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  sent = sender_->taken();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].device, phoneDevice.id());
  EXPECT_TRUE(openOn(sent[0], phoneDevice));
  devices_.closeAll();
}

}  // namespace
}  // namespace qv::agent
