// The activity registry's limits and lifetimes, and Live Activity bodies and pushes.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "../support/Harness.h"
#include "NotificationService/ActivityUpdates.h"
#include "NotificationTestSupport.h"
#include "core/Coder.h"

namespace qv::notifications {
namespace {

using namespace std::chrono_literals;
using concurrency::Async;
using concurrency::testing::runToEnd;
using contracts::LiveActivityStage;
using contracts::LiveActivityStateDTO;

using testing::epoch;
using testing::phone;
using testing::tablet;

TEST(ActivityRegistry, KeepsEightTokensPerDeviceForNineHours) {
  ActivityRegistry registry;
  const auto session = qv::Uuid::random();
  for (int index = 0; index < 9; ++index)
    registry.registerRecipient(
        {"phone-" + std::to_string(index), phone, session, epoch + std::chrono::seconds(index)});
  registry.registerRecipient({"tablet", tablet, session, epoch - 1h});
  EXPECT_EQ(registry.count(), 9);
  const auto listed = registry.recipients(session);
  EXPECT_EQ(listed.front().token, "tablet");
  EXPECT_EQ(listed[1].token, "phone-1") << "the oldest of the phone's nine went";

  // Registering a known token again moves it and restarts its lifetime.
  const auto other = qv::Uuid::random();
  registry.registerRecipient({"tablet", tablet, other, epoch + 2h});
  EXPECT_EQ(registry.recipients(other).size(), 1u);
  registry.prune(epoch + 32'399s + 8s);
  EXPECT_EQ(registry.count(), 2) << "phone-1 .. phone-7 reached 9 hours; phone-8 and tablet did not";
  registry.prune(epoch + 2h + 32'400s);
  EXPECT_EQ(registry.count(), 0);

  registry.registerRecipient({"mine", phone, session, epoch});
  EXPECT_FALSE(registry.remove("mine", tablet)) << "a device removes only its own tokens";
  EXPECT_TRUE(registry.remove("mine", phone));
  registry.registerRecipient({"mine", phone, session, epoch});
  registry.removeAll(phone);
  EXPECT_EQ(registry.count(), 0);
}

class RecordingSender final : public PushSending {
 public:
  std::vector<std::vector<OutgoingPush>> batches;
  Async<DeviceSet> send(std::vector<OutgoingPush> pushes) override {
    batches.push_back(std::move(pushes));
    co_return DeviceSet{};
  }
};

class ActivityUpdatesTest : public ::testing::Test {
 protected:
  ActivityUpdates updates(bool withSender = true) {
    ActivityUpdates::Address address =
        [this](domain::DeviceID device) -> Async<std::optional<PushRecipient>> {
      if (device == tablet) co_return std::nullopt;
      co_return PushRecipient{device,
                              "alert",
                              {},
                              contracts::DeviceClassDTO::fullClient,
                              epoch,
                              "com.example.app",
                              contracts::PushEnvironment::development};
    };
    return ActivityUpdates(registry_, withSender ? sender_ : nullptr, std::move(address));
  }
  std::int64_t publish(const ActivityUpdates& updates, LiveActivityStateDTO state,
                       std::optional<bool> ending = {}) {
    return runToEnd(context_, updates.publish(state, session_, epoch, ending));
  }
  qv::Json lastBody() {
    const auto& payload = sender_->batches.back().front().payload.data;
    return *qv::parseJson(std::string(payload.begin(), payload.end()));
  }

  asio::io_context context_;
  std::shared_ptr<ActivityRegistry> registry_ = std::make_shared<ActivityRegistry>();
  std::shared_ptr<RecordingSender> sender_ = std::make_shared<RecordingSender>();
  qv::Uuid session_ = qv::Uuid::random();
};

TEST_F(ActivityUpdatesTest, UpdatesGoToEveryTokenOfTheSubjectWithOneBody) {
  const LiveActivityStateDTO working{
      LiveActivityStage::running, 0.5, std::nullopt, 1'699'999'999.5, std::nullopt, "job"};
  EXPECT_EQ(publish(updates(), working), 0);
  EXPECT_TRUE(sender_->batches.empty());

  registry_->registerRecipient({"second", phone, session_, epoch - 32'399s});
  registry_->registerRecipient({"first", phone, session_, epoch - 32'399s - 1s + 1us});
  registry_->registerRecipient({"gone", phone, session_, epoch - 32'400s});
  registry_->registerRecipient({"no address", tablet, session_, epoch});
  EXPECT_EQ(publish(updates(), working), 2);
  ASSERT_EQ(sender_->batches.size(), 1u);
  const auto& pushes = sender_->batches[0];
  EXPECT_EQ(pushes[0].token, "first");
  EXPECT_EQ(pushes[1].token, "second");
  EXPECT_EQ(pushes[0].payload, pushes[1].payload);
  EXPECT_EQ(pushes[0].kind, OutgoingPush::Kind::liveActivity);
  EXPECT_EQ(pushes[0].topic, "com.example.app.push-type.liveactivity");
  EXPECT_EQ(pushes[0].environment, contracts::PushEnvironment::development);
  EXPECT_FALSE(pushes[0].collapseKey);
  EXPECT_EQ(lastBody().dump(),
            R"({"aps":{"timestamp":1700000000,"event":"update","content-state":{"stage":"running",)"
            R"("fraction":0.5,"since":1699999999.5},"stale-date":1700001800}})");
  EXPECT_EQ(registry_->count(), 3);
}

TEST_F(ActivityUpdatesTest, AnEndDismissesAndForgetsTheSubjectsTokens) {
  LiveActivityStateDTO finished{
      LiveActivityStage::finished, std::nullopt, std::nullopt, 1'700'000'000, std::nullopt, std::nullopt};
  registry_->registerRecipient({"phone", phone, session_, epoch});
  registry_->registerRecipient({"tablet", tablet, session_, epoch});
  EXPECT_EQ(publish(updates(false), finished), 0);
  EXPECT_EQ(registry_->count(), 2) << "without a sender nothing is forgotten";

  EXPECT_EQ(publish(updates(), finished), 1);
  EXPECT_EQ(lastBody()["aps"]["event"], "end");
  EXPECT_EQ(lastBody()["aps"]["dismissal-date"], 1'700'000'000);
  EXPECT_FALSE(lastBody()["aps"].contains("stale-date"));
  EXPECT_EQ(registry_->count(), 0) << "also the token without a push address";

  finished.outcome = contracts::LiveActivityOutcome::succeeded;
  registry_->registerRecipient({"phone", phone, session_, epoch});
  EXPECT_EQ(publish(updates(), finished), 1);
  EXPECT_EQ(lastBody()["aps"]["dismissal-date"], 1'700'000'180);

  registry_->registerRecipient({"phone", phone, session_, epoch});
  EXPECT_EQ(publish(updates(), finished, false), 1);
  EXPECT_EQ(lastBody()["aps"]["event"], "update");
  LiveActivityStateDTO waiting{LiveActivityStage::waiting,
                               std::nullopt,
                               contracts::LiveActivityNeed::approval,
                               1.0,
                               std::nullopt,
                               std::nullopt};
  EXPECT_EQ(publish(updates(), waiting, true), 1);
  EXPECT_EQ(lastBody()["aps"]["event"], "end");
  EXPECT_EQ(registry_->count(), 0);
}

}  // namespace
}  // namespace qv::notifications
