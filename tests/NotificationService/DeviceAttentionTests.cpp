// Screens, presence and sightings against a hand-set clock; held pushes sent, replaced and cancelled.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "NotificationService/ClientPresenceRegistry.h"
#include "NotificationService/DeferredPush.h"
#include "NotificationService/Sightings.h"
#include "NotificationTestSupport.h"

namespace qv::notifications {
namespace {

using namespace std::chrono_literals;
using contracts::ClientPresenceState;

using testing::epoch;
using testing::phone;
using testing::tablet;
const std::string terminal = "terminal:11111111-1111-1111-1111-111111111111";
const std::string process = "process:22222222-2222-2222-2222-222222222222";

class DeviceAttentionTest : public ::testing::Test {
 protected:
  qv::ManualClock clock_{epoch};
  Now now_ = [this] { return clock_.now(); };
};

TEST_F(DeviceAttentionTest, ScreenReportsReplaceAndLapseAtQueryTime) {
  ActiveScreens screens(now_);
  screens.record(std::set<std::string>{terminal, process, ""}, phone);
  screens.record(std::optional<std::string>(process), tablet);
  EXPECT_EQ(screens.devices(terminal), DeviceSet{phone});
  EXPECT_EQ(screens.devices(process), (DeviceSet{phone, tablet}));
  EXPECT_TRUE(screens.devices(std::string()).empty());
  EXPECT_TRUE(screens.devices(std::nullopt).empty());

  // A new report replaces the old one whole.
  screens.record(std::set<std::string>{process}, phone);
  EXPECT_TRUE(screens.devices(terminal).empty());

  clock_.advance(119'900ms);
  EXPECT_EQ(screens.devices(process), (DeviceSet{phone, tablet}));
  clock_.advance(100ms);
  EXPECT_TRUE(screens.devices(process).empty());
  EXPECT_TRUE(screens.subjects(phone).empty());
  // Lapsed but kept until a prune: moving the clock back shows it again.
  clock_.set(epoch);
  EXPECT_EQ(screens.subjects(phone), std::set<std::string>{process});
  clock_.set(epoch + 120s);
  screens.prune();
  clock_.set(epoch);
  EXPECT_TRUE(screens.subjects(phone).empty());

  for (const auto& emptied : {std::set<std::string>{}, std::set<std::string>{""}}) {
    screens.record(std::set<std::string>{terminal}, phone);
    screens.record(emptied, phone);
    EXPECT_TRUE(screens.subjects(phone).empty());
  }
  screens.record(std::set<std::string>{terminal}, phone);
  screens.record(std::optional<std::string>{}, phone);
  EXPECT_TRUE(screens.subjects(phone).empty());
}

TEST_F(DeviceAttentionTest, PresenceIsActiveOnlyForAFreshActiveReport) {
  ClientPresenceRegistry presence(now_);
  EXPECT_FALSE(presence.isActive(phone));
  presence.update(ClientPresenceState::active, phone);
  presence.update(ClientPresenceState::active, tablet);
  EXPECT_EQ(presence.activeDevices(), (DeviceSet{phone, tablet}));
  presence.update(ClientPresenceState::away, tablet);
  EXPECT_FALSE(presence.isActive(tablet));
  EXPECT_EQ(presence.activeDevices(), DeviceSet{phone});
  clock_.advance(120s);
  EXPECT_FALSE(presence.isActive(phone));
  presence.update(ClientPresenceState::active, phone);
  presence.forget(phone);
  presence.forget(tablet);
  presence.forget(tablet);
  EXPECT_TRUE(presence.activeDevices().empty());
}

TEST_F(DeviceAttentionTest, SightingsSweepEveryDeviceOnEachRecording) {
  Sightings sightings;
  sightings.record({terminal}, phone, epoch);
  sightings.record({process}, tablet, epoch + 10s);
  EXPECT_EQ(sightings.devices(terminal, epoch), DeviceSet{phone}) << "equal instants count";
  EXPECT_TRUE(sightings.devices(terminal, epoch + 1us).empty());
  EXPECT_TRUE(sightings.devices(std::string(), epoch).empty());

  // An earlier recording keeps what is stored later.
  sightings.record({}, tablet, epoch - 100s);
  EXPECT_EQ(sightings.devices(process, epoch), DeviceSet{tablet});

  sightings.record({""}, tablet, epoch + 599'900ms);
  EXPECT_EQ(sightings.devices(terminal, epoch), DeviceSet{phone});
  sightings.record({""}, tablet, epoch + 600s);
  EXPECT_TRUE(sightings.devices(terminal, epoch).empty()) << "a recording of no usable key still sweeps";
  EXPECT_EQ(sightings.devices(process, epoch), DeviceSet{tablet});
  sightings.forget(tablet);
  sightings.forget(tablet);
  EXPECT_TRUE(sightings.devices(process, epoch).empty());
}

class DeferredPushTest : public ::testing::Test {
 protected:
  std::shared_ptr<DeferredPush> held_ = DeferredPush::make(context_.get_executor(), 20ms);
  std::vector<std::string> sent_;

  DeferredPush::Send sender(std::string name) {
    return [this, name]() -> concurrency::Async<void> {
      sent_.push_back(name);
      co_return;
    };
  }
  void runUntilIdle() {
    context_.restart();
    context_.run_for(2s);
  }

  asio::io_context context_;
};

TEST_F(DeferredPushTest, SendsAfterTheDelayOncePerEventAndDevice) {
  const auto event = qv::Uuid::random();
  held_->hold(event, phone, sender("first"));
  held_->hold(event, phone, sender("second"));
  held_->hold(event, tablet, sender("tablet"));
  EXPECT_EQ(held_->heldCount(), 2);
  runUntilIdle();
  std::sort(sent_.begin(), sent_.end());
  EXPECT_EQ(sent_, (std::vector<std::string>{"second", "tablet"}));
  EXPECT_EQ(held_->heldCount(), 0);
}

TEST_F(DeferredPushTest, CancellingADeviceDropsOnlyItsPushes) {
  EXPECT_EQ(held_->cancelAll(phone), 0);
  const auto first = qv::Uuid::random();
  const auto second = qv::Uuid::random();
  held_->hold(first, phone, sender("phone 1"));
  held_->hold(second, phone, sender("phone 2"));
  held_->hold(first, tablet, sender("tablet"));
  EXPECT_EQ(held_->cancelAll(phone), 2);
  EXPECT_EQ(held_->heldCount(), 1);
  runUntilIdle();
  EXPECT_EQ(sent_, std::vector<std::string>{"tablet"});
}

TEST_F(DeferredPushTest, APushStillLeavesWhenTheRegistryHasGone) {
  held_->hold(qv::Uuid::random(), phone, sender("orphan"));
  held_.reset();
  runUntilIdle();
  EXPECT_EQ(sent_, std::vector<std::string>{"orphan"});
}

}  // namespace
}  // namespace qv::notifications
