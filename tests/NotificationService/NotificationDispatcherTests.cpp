// The dispatcher against real rules, registry, presence and held pushes, with a recording sender.
#include "NotificationService/NotificationDispatcher.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "../support/Harness.h"
#include "NotificationTestSupport.h"
#include "platform/logging/Logger.h"

namespace qv::notifications {
namespace {

using namespace std::chrono_literals;
using concurrency::Async;
using concurrency::testing::runToEnd;
using contracts::DeviceClassDTO;

using testing::epoch;

class RecordingSender final : public PushSending {
 public:
  std::vector<std::vector<OutgoingPush>> batches;
  DeviceSet refuse;
  Async<DeviceSet> send(std::vector<OutgoingPush> pushes) override {
    DeviceSet refused;
    for (const auto& push : pushes) {
      if (refuse.contains(push.device)) refused.insert(push.device);
    }
    batches.push_back(std::move(pushes));
    co_return refused;
  }
};

class NotificationDispatcherTest : public ::testing::Test {
 protected:
  NotificationDispatcherTest() { previousSink_ = platform::setLogSink(log_); }
  ~NotificationDispatcherTest() override { platform::setLogSink(previousSink_); }

  NotificationDispatcher dispatcher(bool withQueue = false, bool withSender = true) {
    return NotificationDispatcher(rules_, registry_, NotificationFanout(crypto_, domain::DeviceID{"agent"}),
                                  withSender ? sender_ : nullptr, presence_,
                                  withQueue ? DeferredPush::make(context_.get_executor(), 10ms) : nullptr);
  }
  void add(std::string device, std::optional<std::string> topic = "topic") {
    runToEnd(context_, registry_->registerRecipient(PushRecipient{
                           domain::DeviceID{std::move(device)}, "aa", deviceKeys_->agreementPublicKey(),
                           DeviceClassDTO::fullClient, clock_.now(), std::move(topic), std::nullopt}));
    clock_.advance(1s);
  }
  NotificationDispatcher::Outcome dispatch(const NotificationDispatcher& dispatcher,
                                           DeviceSet skipping = {}) {
    domain::DomainEvent event{domain::EventID(qv::Uuid::random()),
                              domain::EventKindCase::commandFinished{0, {}}, epoch,
                              domain::EventSubjectCase::none{}, "make"};
    return runToEnd(context_,
                    dispatcher.dispatch(event, std::nullopt, std::nullopt, epoch, std::move(skipping)));
  }
  std::vector<std::string> lines() {
    std::vector<std::string> messages;
    for (const auto& record : log_->records()) messages.push_back(record.message);
    return messages;
  }

  asio::io_context context_;
  qv::ManualClock clock_{epoch};
  std::shared_ptr<platform::RecordingLogSink> log_ = std::make_shared<platform::RecordingLogSink>();
  std::shared_ptr<platform::LogSink> previousSink_;
  std::shared_ptr<const security::SoftwareKeyPair> deviceKeys_ = security::SoftwareKeyPair::generate();
  PayloadCrypto crypto_{
      std::make_shared<security::SealedNotification>(security::SoftwareKeyPair::generate())};
  std::shared_ptr<NotificationRules> rules_ =
      NotificationRules::make(context_.get_executor(), domain::NotificationSettings::empty, nullptr,
                              *domain::Calendar::named("UTC"), nullptr, [this] { return clock_.now(); });
  std::shared_ptr<PushRegistry> registry_ = PushRegistry::make(context_.get_executor(), {}, nullptr);
  std::shared_ptr<RecordingSender> sender_ = std::make_shared<RecordingSender>();
  std::shared_ptr<ClientPresenceRegistry> presence_ =
      std::make_shared<ClientPresenceRegistry>([this] { return clock_.now(); });
};

const domain::DeviceID phone{"phone"};
const domain::DeviceID tablet{"tablet"};
const domain::DeviceID watch{"watch"};

TEST_F(NotificationDispatcherTest, SuppressedEventsTouchNoRecipient) {
  add("phone");
  runToEnd(context_, rules_->setRule(false, domain::EventKindDiscriminator::commandFinished));
  const auto rule = runToEnd(context_, rules_->settings()).rules[0].id;
  log_ = std::make_shared<platform::RecordingLogSink>();
  platform::setLogSink(log_);
  const auto outcome = dispatch(dispatcher());
  EXPECT_EQ(outcome, (NotificationDispatcher::Outcome{SuppressionReasonCase::disabledByRule{rule}, {}, {}}));
  EXPECT_TRUE(sender_->batches.empty());
  EXPECT_TRUE(lines().empty());
  domain::DomainEvent event{domain::EventID(qv::Uuid::random()),
                            domain::EventKindCase::commandFinished{0, {}}, epoch,
                            domain::EventSubjectCase::none{}, std::nullopt};
  EXPECT_TRUE(runToEnd(context_, dispatcher().isSuppressed(event, epoch)));
}

TEST_F(NotificationDispatcherTest, ReportsDeliveredAndFailedDevices) {
  EXPECT_EQ(dispatch(dispatcher()), NotificationDispatcher::Outcome{});
  EXPECT_EQ(lines().back(), "no push: 0 recipients, 0 without a usable token or key");

  add("phone");
  add("tablet", std::nullopt);
  add("watch");
  sender_->refuse = {watch};
  EXPECT_EQ(dispatch(dispatcher()),
            (NotificationDispatcher::Outcome{std::nullopt, {phone}, {tablet, watch}}));
  ASSERT_EQ(sender_->batches.size(), 1u);
  EXPECT_EQ(sender_->batches[0].size(), 2u);

  EXPECT_EQ(dispatch(dispatcher(), {phone, watch}),
            (NotificationDispatcher::Outcome{std::nullopt, {}, {tablet}}));
  EXPECT_EQ(lines()[lines().size() - 2], "2 recipients skipped: their screen shows this subject");
  EXPECT_EQ(lines().back(), "no push: 1 recipients, 1 without a usable token or key");

  EXPECT_EQ(dispatch(dispatcher(false, false)),
            (NotificationDispatcher::Outcome{std::nullopt, {phone, watch}, {tablet}}));
}

TEST_F(NotificationDispatcherTest, ForegroundDevicesGetNothingAndTheRestIsHeld) {
  add("phone");
  add("watch");
  presence_->update(contracts::ClientPresenceState::active, phone);
  auto queued = dispatch(dispatcher(true));
  EXPECT_EQ(queued, (NotificationDispatcher::Outcome{std::nullopt, {watch}, {}}));
  EXPECT_TRUE(sender_->batches.empty()) << "held, not yet sent";
  context_.restart();
  context_.run_for(1s);
  ASSERT_EQ(sender_->batches.size(), 1u);
  EXPECT_EQ(sender_->batches[0][0].device, watch);

  presence_->update(contracts::ClientPresenceState::active, watch);
  EXPECT_EQ(dispatch(dispatcher(true)), NotificationDispatcher::Outcome{});
  EXPECT_EQ(lines().back(), "push held: 2 recipients are looking at the app");
}

}  // namespace
}  // namespace qv::notifications
