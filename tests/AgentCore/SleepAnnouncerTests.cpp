// The sleep announcer: the bounded hold of a sleep, one log line per sleep, and the full-wake polling.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <atomic>

#include "AgentCore/SleepAnnouncer.h"
#include "Concurrency/Sleep.h"
#include "support/Harness.h"

namespace qv::agent {
namespace {

using concurrency::testing::runToEnd;
using namespace std::chrono_literals;

class FakeSleepSource final : public SystemSleepNotifying {
 public:
  concurrency::AsyncStream<SleepPermit> sleepPermits() override {
    auto [stream, input] = concurrency::AsyncStream<SleepPermit>::makeStream();
    inputs.push_back(input);
    return std::move(stream);
  }
  std::vector<concurrency::AsyncStream<SleepPermit>::Continuation> inputs;
};

class FakeDisplay final : public FullWakeProbing {
 public:
  bool isFullyAwake() override { return awake; }
  std::atomic<bool> awake{false};
};

struct AnnouncerFixture : ::testing::Test {
  asio::io_context context;
  std::shared_ptr<FakeSleepSource> source = std::make_shared<FakeSleepSource>();
  std::shared_ptr<FakeDisplay> display = std::make_shared<FakeDisplay>();
  std::vector<std::string> calls;
  std::vector<std::string> lines;
  std::chrono::milliseconds announcementTakes{0};

  std::shared_ptr<SleepAnnouncer> make() {
    return SleepAnnouncer::make(
        context.get_executor(), source, display,
        [this](bool asleep) -> concurrency::Async<void> {
          if (announcementTakes > 0ms) co_await concurrency::sleepFor(announcementTakes, {});
          calls.push_back(asleep ? "announce asleep" : "announce awake");
        },
        [this]() -> concurrency::Async<void> {
          calls.push_back("full wake");
          co_return;
        },
        40ms, 10ms, concurrency::sleepFor, [this](std::string line) { lines.push_back(std::move(line)); });
  }
  void runFor(std::chrono::milliseconds span) {
    context.restart();
    context.run_for(span);
  }
  // A permit whose grant the test can see.
  std::shared_ptr<std::atomic<bool>> sendPermit(std::size_t stream = 0) {
    auto granted = std::make_shared<std::atomic<bool>>(false);
    source->inputs.at(stream).yield(SleepPermit{[granted] { granted->store(true); }});
    return granted;
  }
};

TEST_F(AnnouncerFixture, AQuickAnnouncementLetsTheSleepGoAheadAtOnce) {
  auto announcer = make();
  runToEnd(context, announcer->start());
  runToEnd(context, announcer->start());
  EXPECT_EQ(source->inputs.size(), 1u);
  auto granted = sendPermit();
  for (int i = 0; i < 500 && !granted->load(); ++i) runFor(10ms);
  ASSERT_TRUE(granted->load());
  // Granted because the announcement ended: a grant at the limit would find it still unmade.
  EXPECT_EQ(calls, std::vector<std::string>{"announce asleep"});
  EXPECT_TRUE(runToEnd(context, announcer->isAsleep()));
  runToEnd(context, announcer->stop());
}

TEST_F(AnnouncerFixture, ASlowAnnouncementHoldsTheSleepNoLongerThanTheLimit) {
  announcementTakes = 300ms;
  auto announcer = make();
  runToEnd(context, announcer->start());
  auto granted = sendPermit();
  runFor(20ms);
  EXPECT_FALSE(granted->load());
  runFor(100ms);
  EXPECT_TRUE(granted->load());
  EXPECT_TRUE(calls.empty());
  runFor(300ms);
  EXPECT_EQ(calls, std::vector<std::string>{"announce asleep"});
  runToEnd(context, announcer->stop());
}

TEST_F(AnnouncerFixture, TwoSleepsAnnounceTwiceLogOnceAndTheFullWakeAnnouncesOnce) {
  auto announcer = make();
  runToEnd(context, announcer->start());
  sendPermit();
  runFor(15ms);
  sendPermit();
  runFor(30ms);
  EXPECT_EQ(calls, (std::vector<std::string>{"announce asleep", "announce asleep"}));
  EXPECT_EQ(lines.size(), 1u);
  // The system woke but the display did not: still asleep.
  runToEnd(context, announcer->checkFullWake());
  EXPECT_TRUE(runToEnd(context, announcer->isAsleep()));
  display->awake = true;
  runFor(60ms);
  EXPECT_EQ(calls, (std::vector<std::string>{"announce asleep", "announce asleep", "announce awake", "full wake"}));
  EXPECT_FALSE(runToEnd(context, announcer->isAsleep()));
  EXPECT_EQ(lines.size(), 2u);
  // Awake: a check does nothing more.
  runToEnd(context, announcer->checkFullWake());
  EXPECT_EQ(calls.size(), 4u);
  runToEnd(context, announcer->stop());
}

TEST_F(AnnouncerFixture, StoppingAndStartingAgainTakesANewStream) {
  auto announcer = make();
  runToEnd(context, announcer->start());
  runToEnd(context, announcer->stop());
  runToEnd(context, announcer->start());
  runFor(5ms);
  ASSERT_EQ(source->inputs.size(), 2u);
  auto granted = sendPermit(1);
  runFor(20ms);
  EXPECT_TRUE(granted->load());
  runToEnd(context, announcer->stop());
}

}  // namespace
}  // namespace qv::agent
