// The wakefulness rule, the screen and wake followers, and the login-item rule, against recording fakes.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "AgentCore/AgentLifecycle.h"
#include "support/Harness.h"

namespace qv::agent {
namespace {

using concurrency::testing::drain;
using concurrency::testing::runToEnd;

class RecordingSleep final : public SleepPreventing {
 public:
  concurrency::Async<void> prevent(std::string reason, WakefulnessScope scope) override {
    calls.push_back(std::string(qv::rawValue(scope)) + ": " + reason);
    co_return;
  }
  concurrency::Async<void> allow() override {
    calls.push_back("allow");
    co_return;
  }
  std::vector<std::string> calls;
};

class FakeAutostart final : public AutostartControlling {
 public:
  concurrency::Async<AutostartState> currentState() override { co_return state; }
  concurrency::Async<std::expected<void, AutostartFailure>> setEnabled(bool enabled) override {
    requests.push_back(enabled);
    if (failure) co_return std::unexpected(*failure);
    state = enabled ? AutostartState(AutostartStateCase::enabled{}) : AutostartState(AutostartStateCase::disabled{});
    co_return std::expected<void, AutostartFailure>();
  }
  AutostartState state = AutostartStateCase::disabled{};
  std::optional<AutostartFailure> failure;
  std::vector<bool> requests;
};

template <class T>
class FeedSource {
 public:
  concurrency::AsyncStream<T> make() {
    auto [stream, input] = concurrency::AsyncStream<T>::makeStream();
    inputs.push_back(input);
    return std::move(stream);
  }
  std::vector<typename concurrency::AsyncStream<T>::Continuation> inputs;
};

class FakeWake final : public WakeNotifying {
 public:
  concurrency::AsyncStream<SystemWake> wakes() override { return source.make(); }
  FeedSource<SystemWake> source;
};

class FakeScreens final : public ScreenSleepNotifying {
 public:
  concurrency::AsyncStream<bool> screenSleepChanges() override { return source.make(); }
  FeedSource<bool> source;
};

struct LifecycleFixture : ::testing::Test {
  asio::io_context context;
  std::shared_ptr<RecordingSleep> sleep = std::make_shared<RecordingSleep>();
  std::shared_ptr<FakeAutostart> autostart = std::make_shared<FakeAutostart>();
  std::shared_ptr<FakeWake> wake = std::make_shared<FakeWake>();
  std::shared_ptr<FakeScreens> screens = std::make_shared<FakeScreens>();

  std::shared_ptr<AgentLifecycle> make(bool keepsScreenUnlocked) {
    return AgentLifecycle::make(context.get_executor(), sleep, autostart, wake, screens, keepsScreenUnlocked);
  }
};

TEST_F(LifecycleFixture, WithTheScreenLockSettingTheDisplayStaysOnUntilTheScreensSleep) {
  auto lifecycle = make(true);
  runToEnd(context, lifecycle->start());
  drain(context);
  EXPECT_TRUE(runToEnd(context, lifecycle->isKeepingDisplayAwake()));
  ASSERT_EQ(screens->source.inputs.size(), 1u);
  screens->source.inputs[0].yield(true);
  drain(context);
  screens->source.inputs[0].yield(true);
  drain(context);
  screens->source.inputs[0].yield(false);
  drain(context);
  runToEnd(context, lifecycle->setSessionCount(3));
  const std::vector<std::string> expected = {
      "systemAndDisplay: The remote development agent is accepting connections",
      "system: Remote development sessions are open",
      "systemAndDisplay: The remote development agent is accepting connections"};
  EXPECT_EQ(sleep->calls, expected);
  // Starting again keeps the one follower.
  runToEnd(context, lifecycle->start());
  EXPECT_EQ(screens->source.inputs.size(), 1u);
}

TEST_F(LifecycleFixture, WithoutTheSettingOnlyOpenSessionsHoldTheSystem) {
  auto lifecycle = make(false);
  runToEnd(context, lifecycle->start());
  EXPECT_TRUE(sleep->calls.empty());
  for (std::int64_t count : {2, 3, 0, -1, 1}) runToEnd(context, lifecycle->setSessionCount(count));
  const std::vector<std::string> expected = {"system: Remote development sessions are open", "allow",
                                             "system: Remote development sessions are open"};
  EXPECT_EQ(sleep->calls, expected);
  runToEnd(context, lifecycle->stop());
  runToEnd(context, lifecycle->stop());
  EXPECT_EQ(sleep->calls.back(), "allow");
  EXPECT_EQ(sleep->calls.size(), 4u);
}

TEST_F(LifecycleFixture, UnchangedSettingsMakeNoCallsAndTurningTheSettingOffReleases) {
  auto lifecycle = make(true);
  runToEnd(context, lifecycle->setScreensAsleep(true));
  runToEnd(context, lifecycle->setScreensAsleep(true));
  runToEnd(context, lifecycle->setKeepsScreenUnlocked(true));
  ASSERT_EQ(sleep->calls.size(), 1u);
  runToEnd(context, lifecycle->setKeepsScreenUnlocked(false));
  EXPECT_EQ(sleep->calls.back(), "allow");
  EXPECT_FALSE(runToEnd(context, lifecycle->isPreventingSleep()));
}

TEST_F(LifecycleFixture, WakesAreHandledInOrderAndASecondFollowerReplacesTheFirst) {
  auto lifecycle = make(false);
  std::vector<std::string> handled;
  auto first = [&handled]() -> concurrency::Async<void> {
    handled.push_back("first");
    co_return;
  };
  runToEnd(context, lifecycle->followWake(first));
  drain(context);
  wake->source.inputs[0].yield({});
  wake->source.inputs[0].yield({});
  drain(context);
  auto second = [&handled]() -> concurrency::Async<void> {
    handled.push_back("second");
    co_return;
  };
  runToEnd(context, lifecycle->followWake(second));
  drain(context);
  wake->source.inputs[0].yield({});
  wake->source.inputs[1].yield({});
  drain(context);
  EXPECT_EQ(handled, (std::vector<std::string>{"first", "first", "second"}));
  runToEnd(context, lifecycle->stop());
  drain(context);
}

TEST_F(LifecycleFixture, TheLoginItemSwitchesOnlyFromTheOppositeSettledState) {
  auto lifecycle = make(false);
  struct Case {
    AutostartState state;
    bool wanted;
    bool registers;
  };
  const std::vector<Case> cases = {
      {AutostartStateCase::disabled{}, true, true},
      {AutostartStateCase::enabled{}, false, true},
      {AutostartStateCase::enabled{}, true, false},
      {AutostartStateCase::requiresApproval{}, true, false},
      {AutostartStateCase::requiresApproval{}, false, false},
      {AutostartStateCase::unavailable{"no executable"}, true, false},
  };
  for (const auto& c : cases) {
    autostart->state = c.state;
    autostart->requests.clear();
    auto result = runToEnd(context, lifecycle->setAutostart(c.wanted));
    ASSERT_TRUE(result);
    EXPECT_EQ(autostart->requests.size(), c.registers ? 1u : 0u) << summary(c.state);
    if (!c.registers) {
      EXPECT_EQ(*result, c.state);
    }
  }
  autostart->state = AutostartStateCase::disabled{};
  autostart->failure = AutostartFailure{"write", 13};
  auto failed = runToEnd(context, lifecycle->setAutostart(true));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (AutostartFailure{"write", 13}));
}

}  // namespace
}  // namespace qv::agent
