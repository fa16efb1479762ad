// The delivery pacer against a window of fixed size: engagement, probes, waiting, bypass and close.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <deque>
#include <thread>

#include "AgentCore/DeliveryPacer.h"
#include "support/Harness.h"

namespace qv::agent {
namespace {

using concurrency::testing::drain;
using concurrency::testing::runToEnd;
using concurrency::testing::start;
using contracts::DeliveryRoom;

// A delivery window that never resizes: enough to see what the pacer does with one.
struct FixedWindowState {
  std::int64_t window = 16384;
  std::int64_t sent = 0;
  std::int64_t confirmed = 0;
  std::int64_t lastProbeBytes = 0;
  bool startup = true;
  std::deque<std::pair<std::uint64_t, std::int64_t>> probes;
};

class FixedWindow final : public PacingWindow {
 public:
  explicit FixedWindow(std::shared_ptr<FixedWindowState> state) : state_(std::move(state)) {}
  std::int64_t windowBytes() const override { return state_->window; }
  std::int64_t outstandingBytes() const override { return state_->sent - state_->confirmed; }
  std::int64_t roomBytes() const override { return std::max<std::int64_t>(state_->window - outstandingBytes(), 0); }
  bool isStartup() const override { return state_->startup; }
  bool hasRoom(std::int64_t bytes) const override {
    const std::int64_t step = state_->window / 4;
    return roomBytes() >= (step <= 0 ? 1 : std::min(std::max<std::int64_t>(bytes, 1), step));
  }
  void noteSent(std::int64_t bytes, Instant) override {
    if (bytes > 0) state_->sent += bytes;
  }
  bool isProbeDue() const override {
    const std::int64_t unprobed = state_->sent - state_->lastProbeBytes;
    if (unprobed <= 0) return false;
    const std::int64_t step = state_->window / 4;
    return step <= 0 || unprobed >= step || (state_->window - outstandingBytes() <= 0 && state_->probes.empty());
  }
  void noteProbe(std::uint64_t id, Instant) override {
    state_->probes.emplace_back(id, state_->sent);
    state_->lastProbeBytes = state_->sent;
  }
  bool confirm(std::uint64_t id, Instant) override {
    for (std::size_t index = 0; index < state_->probes.size(); ++index) {
      if (state_->probes[index].first != id) continue;
      state_->confirmed = state_->probes[index].second;
      state_->probes.erase(state_->probes.begin(), state_->probes.begin() + static_cast<std::ptrdiff_t>(index) + 1);
      return true;
    }
    return false;
  }
  std::int64_t probesInFlight() const override { return static_cast<std::int64_t>(state_->probes.size()); }

 private:
  std::shared_ptr<FixedWindowState> state_;
};

struct PacerFixture : ::testing::Test {
  asio::io_context context;
  std::shared_ptr<FixedWindowState> window = std::make_shared<FixedWindowState>();

  std::shared_ptr<DeliveryPacer> makePacer(std::chrono::milliseconds unanswered = std::chrono::seconds(5)) {
    return DeliveryPacer::make(context.get_executor(), std::make_unique<FixedWindow>(window), unanswered);
  }
  DeliveryRoom roomNow(const std::shared_ptr<DeliveryPacer>& pacer, std::int64_t bytes) {
    return runToEnd(context, pacer->room(bytes, {}));
  }
  std::optional<std::uint64_t> sent(const std::shared_ptr<DeliveryPacer>& pacer, std::int64_t bytes) {
    return runToEnd(context, pacer->noteSent(bytes));
  }
};

TEST_F(PacerFixture, FramesBeforeTheFirstRequestForRoomAreNotCounted) {
  auto pacer = makePacer();
  EXPECT_EQ(sent(pacer, 10000), std::nullopt);
  EXPECT_EQ(window->sent, 0);
  EXPECT_EQ(roomNow(pacer, 0), (DeliveryRoom{16384, 16384, false}));
}

TEST_F(PacerFixture, ProbesGoOutEveryQuarterWindowWithIdsFromBit62) {
  auto pacer = makePacer();
  roomNow(pacer, 1);
  EXPECT_EQ(sent(pacer, 4095), std::nullopt);
  EXPECT_EQ(sent(pacer, 1), DeliveryPacer::firstProbeID);
  EXPECT_EQ(sent(pacer, 4096), DeliveryPacer::firstProbeID + 1);
  EXPECT_EQ(runToEnd(context, pacer->confirm(12345)), std::nullopt);
  EXPECT_EQ(runToEnd(context, pacer->outstandingBytes()), 8192);
  EXPECT_EQ(runToEnd(context, pacer->confirm(DeliveryPacer::firstProbeID)), std::nullopt);
  EXPECT_EQ(runToEnd(context, pacer->outstandingBytes()), 4096);
}

TEST_F(PacerFixture, AFullWindowHoldsCallersUntilAConfirmationFreesAQuarter) {
  auto pacer = makePacer();
  roomNow(pacer, 1);
  std::optional<std::uint64_t> lastProbe;
  for (int piece = 0; piece < 4; ++piece)
    if (auto probe = sent(pacer, 4096)) lastProbe = probe;
  ASSERT_TRUE(lastProbe);
  auto waiting = start(context, pacer->room(100000, {}));
  auto second = start(context, pacer->room(1, {}));
  drain(context);
  EXPECT_FALSE(waiting->done());
  EXPECT_FALSE(second->done());
  runToEnd(context, pacer->confirm(DeliveryPacer::firstProbeID));
  drain(context);
  // Both are judged against the same freed quarter; the large one gets the whole free space.
  ASSERT_TRUE(waiting->done());
  ASSERT_TRUE(second->done());
  EXPECT_EQ(waiting->value(), (DeliveryRoom{4096, 16384, false}));
  EXPECT_EQ(second->value().bytes, 4096);
}

TEST_F(PacerFixture, BytesBeyondAShrunkWindowLeaveNoRoom) {
  auto pacer = makePacer();
  roomNow(pacer, 1);
  for (int piece = 0; piece < 4; ++piece) sent(pacer, 4096);
  window->window = 8192;
  auto waiting = start(context, pacer->room(1, {}));
  drain(context);
  EXPECT_FALSE(waiting->done());
  runToEnd(context, pacer->close());
  drain(context);
  EXPECT_EQ(waiting->value(), DeliveryRoom::unlimited);
}

TEST_F(PacerFixture, ACancelledWaiterGetsUnlimitedRoom) {
  auto pacer = makePacer();
  roomNow(pacer, 1);
  for (int piece = 0; piece < 4; ++piece) sent(pacer, 4096);
  concurrency::CancelSource cancel;
  auto waiting = start(context, pacer->room(1, cancel.get_token()));
  drain(context);
  EXPECT_FALSE(waiting->done());
  cancel.request_stop();
  drain(context);
  ASSERT_TRUE(waiting->done());
  EXPECT_EQ(waiting->value(), DeliveryRoom::unlimited);
  cancel = {};
  concurrency::CancelSource stopped;
  stopped.request_stop();
  EXPECT_EQ(runToEnd(context, pacer->room(1, stopped.get_token())), DeliveryRoom::unlimited);
}

TEST_F(PacerFixture, AfterCloseEveryoneGetsUnlimitedRoomAndSendsAreIgnored) {
  auto pacer = makePacer();
  roomNow(pacer, 1);
  for (int piece = 0; piece < 4; ++piece) sent(pacer, 4096);
  auto waiting = start(context, pacer->room(1, {}));
  drain(context);
  runToEnd(context, pacer->close());
  drain(context);
  EXPECT_EQ(waiting->value(), DeliveryRoom::unlimited);
  EXPECT_EQ(sent(pacer, 100000), std::nullopt);
  EXPECT_EQ(roomNow(pacer, 1), DeliveryRoom::unlimited);
}

TEST_F(PacerFixture, ADeviceThatNeverAnswersIsServedUnpacedUntilItDoes) {
  auto pacer = makePacer(std::chrono::milliseconds(20));
  roomNow(pacer, 1);
  for (int piece = 0; piece < 4; ++piece) sent(pacer, 4096);
  auto waiting = start(context, pacer->room(1, {}));
  context.restart();
  context.run_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(waiting->done());
  EXPECT_EQ(waiting->value(), DeliveryRoom::unlimited);
  EXPECT_TRUE(runToEnd(context, pacer->isWindowBypassed()));
  // A late echo of an outstanding probe ends the bypass for good.
  runToEnd(context, pacer->confirm(DeliveryPacer::firstProbeID));
  EXPECT_FALSE(runToEnd(context, pacer->isWindowBypassed()));
  for (int piece = 0; piece < 8; ++piece) sent(pacer, 4096);
  auto paced = start(context, pacer->room(1, {}));
  context.restart();
  context.run_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(paced->done());
  runToEnd(context, pacer->close());
}

}  // namespace
}  // namespace qv::agent
