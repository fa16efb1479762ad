// The notification request service: its refusals, push and activity registrations, the publish path's
// viewers, repeats and rules, and live subscriptions fed to a session.
#include "AgentCore/notifications/NotificationObjects.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "../../support/Harness.h"
#include "../../support/TemporaryFolder.h"
#include "AgentCore/TimeTestSupport.h"
#include "WireProtocol/WireCodec.h"

namespace qv::agent {
namespace {

using namespace std::chrono_literals;
using concurrency::Async;
using concurrency::testing::runToEnd;
using wire::MessageType;
namespace Kind = domain::EventKindCase;

const domain::DeviceID phone{"phone"};
const domain::DeviceID tablet{"tablet"};
const std::string terminalKey = "terminal:11111111-1111-1111-1111-111111111111";

class RecordingSender final : public notifications::PushSending {
 public:
  std::vector<notifications::OutgoingPush> sent;
  Async<notifications::DeviceSet> send(std::vector<notifications::OutgoingPush> pushes) override {
    sent.insert(sent.end(), pushes.begin(), pushes.end());
    co_return notifications::DeviceSet{};
  }
};

class NotificationAgentServiceTest : public ::testing::Test {
 protected:
  NotificationAgentServiceTest() {
    AgentStorageLayout layout{folder_.path()};
    objects_ = NotificationObjects::make(context_.get_executor(), blocking_, layout,
                                         [this] { return clock_.now(); });
    objects_.deferred.reset();
    notifications::NotificationFanout fanout(
        notifications::PayloadCrypto(std::make_shared<security::SealedNotification>(agentKeys_)),
        domain::DeviceID{"agent"});
    auto dispatcher = std::make_shared<const notifications::NotificationDispatcher>(
        objects_.rules, objects_.recipients, std::move(fanout), sender_, objects_.presence, nullptr);
    service_ = objects_.service(std::move(dispatcher));
  }

  template <class T>
  ServiceOutcome request(MessageType type, const T& payload, domain::DeviceID device = phone,
                         domain::CapabilitySet capabilities = domain::CapabilitySet::all) {
    auto bytes = wire::WireCodec().encode(payload);
    return requestBytes(type, std::move(*bytes), std::move(device), capabilities);
  }
  ServiceOutcome requestBytes(MessageType type, qv::Bytes payload, domain::DeviceID device = phone,
                              domain::CapabilitySet capabilities = domain::CapabilitySet::all) {
    ServiceRequest request{type,  std::move(payload),
                           false, SessionContext::make(std::move(device), capabilities, {}),
                           1,     nullptr, {}};
    return runToEnd(context_, service_->handle(std::move(request)));
  }
  static std::optional<std::string> failureCode(const ServiceOutcome& outcome) {
    if (const auto* failed = std::get_if<ServiceOutcomeCase::failure>(&outcome)) return failed->failure.code;
    return std::nullopt;
  }
  contracts::RegisterPushTokenRequest registration(std::string token, qv::Bytes key) {
    return {std::move(token), std::move(key), "fullClient", "com.example.app", "Production"};
  }
  NotificationAgentService::Outcome publish(domain::EventKind kind,
                                            std::optional<qv::Timestamp> settledAt = {}) {
    domain::DomainEvent event{
        domain::EventID(qv::Uuid::random()), std::move(kind), clock_.now(),
        domain::EventSubjectCase::terminalSession{*domain::terminalSessionIDFromObjectKey(terminalKey)},
        "build"};
    return runToEnd(context_, service_->publish(event, std::nullopt, std::nullopt, settledAt, false));
  }

  asio::io_context context_;
  qv::test::TemporaryFolder folder_;
  qv::ManualClock clock_{epoch};
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_ =
      concurrency::BlockingIOExecutor::make(context_.get_executor(), "quorvantel.blocking-io", 2);
  std::shared_ptr<const security::SoftwareKeyPair> agentKeys_ = security::SoftwareKeyPair::generate();
  std::shared_ptr<const security::SoftwareKeyPair> phoneKeys_ = security::SoftwareKeyPair::generate();
  std::shared_ptr<RecordingSender> sender_ = std::make_shared<RecordingSender>();
  NotificationObjects objects_;
  std::shared_ptr<NotificationAgentService> service_;
};

TEST_F(NotificationAgentServiceTest, RefusesBadRequestsWithTheirCodes) {
  const qv::Bytes garbage = qv::Bytes::fromText("[1,");
  for (auto type :
       {MessageType::updateNotificationRules, MessageType::registerPushAddress, MessageType::screenOpened,
        MessageType::registerLiveActivity, MessageType::removeLiveActivity, MessageType::devicePresence}) {
    EXPECT_EQ(failureCode(requestBytes(type, garbage)), "MALFORMED_MESSAGE") << type.rawValue;
  }
  EXPECT_EQ(failureCode(requestBytes(MessageType::updateNotificationRules, garbage, tablet,
                                     domain::CapabilitySet::view)),
            "NOT_PERMITTED_FOR_DEVICE");
  EXPECT_EQ(failureCode(request(MessageType::registerPushAddress, registration("", qv::Bytes{1}))),
            "EMPTY_PUSH_TOKEN");
  auto key = phoneKeys_->agreementPublicKey();
  auto compressed = key;
  compressed.data[0] = 0x02;
  auto shorter = key;
  shorter.data.pop_back();
  auto longer = key;
  longer.data.push_back(0);
  for (const auto& bad : {compressed, shorter, longer}) {
    EXPECT_EQ(failureCode(request(MessageType::registerPushAddress, registration("ab", bad))),
              "INVALID_AGREEMENT_KEY");
  }
  EXPECT_EQ(failureCode(request(MessageType::registerLiveActivity,
                                contracts::RegisterActivityTokenRequest{qv::Uuid::random(), ""})),
            "EMPTY_PUSH_TOKEN");
  EXPECT_TRUE(
      std::holds_alternative<ServiceOutcomeCase::unsupported>(requestBytes(MessageType::openTerminal, {})));
  EXPECT_TRUE(runToEnd(context_, objects_.recipients->allRecipients()).empty());
}

TEST_F(NotificationAgentServiceTest, RegistersAddressesAndTokensForTheSessionsDevice) {
  EXPECT_FALSE(failureCode(request(MessageType::registerPushAddress,
                                   registration("ab", phoneKeys_->agreementPublicKey()), tablet,
                                   domain::CapabilitySet::view)));
  const auto recipients = runToEnd(context_, objects_.recipients->allRecipients());
  ASSERT_EQ(recipients.size(), 1u);
  EXPECT_EQ(recipients[0].device, tablet);
  EXPECT_EQ(recipients[0].deviceClass, contracts::DeviceClassDTO::delegated);
  EXPECT_FALSE(recipients[0].environment) << "\"Production\" is not an environment";

  const auto session = qv::Uuid::random();
  request(MessageType::registerLiveActivity, contracts::RegisterActivityTokenRequest{session, "activity"},
          phone);
  request(MessageType::removeLiveActivity, contracts::ForgetActivityTokenRequest{"activity"}, tablet);
  EXPECT_EQ(objects_.activities->count(), 1) << "another device's token is left";
  request(MessageType::removeLiveActivity, contracts::ForgetActivityTokenRequest{"activity"}, phone);
  EXPECT_EQ(objects_.activities->count(), 0);

  runToEnd(context_, objects_.forgetting()->forget(tablet));
  EXPECT_TRUE(runToEnd(context_, objects_.recipients->allRecipients()).empty());
}

TEST_F(NotificationAgentServiceTest, PublishSkipsViewersAndThoseWhoSawTheSubjectAndDropsRepeats) {
  request(MessageType::registerPushAddress, registration("p", phoneKeys_->agreementPublicKey()), phone);
  request(MessageType::registerPushAddress, registration("t", phoneKeys_->agreementPublicKey()), tablet);
  request(MessageType::devicePresence,
          contracts::ClientPresenceRequest{contracts::ClientPresenceState::active}, phone);
  request(MessageType::screenOpened, contracts::ActiveScreenRequest{terminalKey, std::nullopt}, phone);
  // The phone leaves the screen and the app; it saw the subject a moment ago.
  clock_.advance(2s);
  request(MessageType::screenOpened, contracts::ActiveScreenRequest{std::nullopt, std::vector<std::string>{}},
          phone);
  request(MessageType::devicePresence, contracts::ClientPresenceRequest{contracts::ClientPresenceState::away},
          phone);

  auto outcome = publish(Kind::commandFinished{0, {}}, epoch + 1s);
  EXPECT_EQ(outcome.delivered, notifications::DeviceSet{tablet});
  ASSERT_EQ(sender_->sent.size(), 1u);

  auto repeated = publish(Kind::commandFinished{0, {}});
  EXPECT_EQ(repeated.suppressed,
            notifications::SuppressionReason(notifications::SuppressionReasonCase::repeated{}));
  EXPECT_EQ(sender_->sent.size(), 1u);

  auto transfer = publish(Kind::terminalAwaitingAnswer{});
  EXPECT_EQ(transfer.delivered, (notifications::DeviceSet{phone, tablet})) << "nobody sees it now";

  const auto history = runToEnd(context_, service_->eventHistory());
  ASSERT_EQ(history.size(), 3u) << "a repeat is still remembered";
  EXPECT_EQ(history[0].kind, "terminalAwaitingAnswer");
}

TEST_F(NotificationAgentServiceTest, ASubscriptionStreamsUnsuppressedEventsAndEndsWhenTheDeviceIsForgotten) {
  auto outcome = request(MessageType::subscribeNotifications, contracts::NotificationAcknowledgementDTO{});
  auto* stream = std::get_if<ServiceOutcomeCase::stream>(&outcome);
  ASSERT_NE(stream, nullptr);
  runToEnd(context_, objects_.rules->setRule(false, domain::EventKindDiscriminator::buildFinished));
  publish(Kind::buildFinished{});
  publish(Kind::commandFinished{3, {}});
  concurrency::testing::drain(context_);
  auto item = runToEnd(context_, stream->items.next());
  ASSERT_TRUE(item && item->has_value());
  auto payload = wire::WireCodec().decode<contracts::NotificationPayload>((*item)->payload.span());
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->kind, domain::EventKindDiscriminator::commandFinished);
  EXPECT_EQ(payload->exitCode, 3);

  runToEnd(context_, service_->forget(phone));
  auto end = runToEnd(context_, stream->items.next());
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->has_value());
  EXPECT_TRUE(objects_.streams->subscribedDevices().empty());
}

}  // namespace
}  // namespace qv::agent
