// The delivery window's arithmetic: sizes, probes, confirmations, rate samples and the two phases.
#include <gtest/gtest.h>

#include "TransportKit/DeliveryWindow.h"

namespace qv::transport {
namespace {

using std::chrono::milliseconds;

DeliveryWindow::Instant at(int ms) { return milliseconds(ms); }

TEST(DeliveryWindowTests, InitialSizesAndBounds) {
  EXPECT_EQ(DeliveryWindow(DeliveryWindow::Configuration::pacer()).windowBytes(), 16384);
  struct Case {
    std::int64_t ceiling, initial, maximum;
  };
  for (const auto& test : {Case{100000, 8192, 100000}, Case{1000, 4096, 4096}, Case{10000000, 8192, 2097152}}) {
    auto window = DeliveryWindow::transfer(test.ceiling);
    EXPECT_EQ(window.windowBytes(), test.initial) << test.ceiling;
    EXPECT_EQ(window.configuration().maximumBytes, test.maximum) << test.ceiling;
  }
}

TEST(DeliveryWindowTests, NothingRecordedForEmptySendsOrUnknownProbes) {
  DeliveryWindow window(DeliveryWindow::Configuration::pacer());
  window.noteSent(0, at(0));
  window.noteSent(-5, at(0));
  EXPECT_EQ(window.sentBytes(), 0);
  window.noteSent(100, at(0));
  window.noteProbe(1, at(0));
  window.noteSent(100, at(1));
  window.noteProbe(2, at(1));
  window.noteSent(100, at(2));
  window.noteProbe(3, at(2));
  EXPECT_FALSE(window.confirm(99, at(5)));
  EXPECT_EQ(window.probesInFlight(), 3u);
  EXPECT_TRUE(window.confirm(3, at(5)));
  EXPECT_EQ(window.probesInFlight(), 0u);
  EXPECT_EQ(window.confirmedBytes(), 300);
}

TEST(DeliveryWindowTests, WindowFollowsRateAndRoundTripInBothPhases) {
  DeliveryWindow window(DeliveryWindow::Configuration::pacer());
  window.noteSent(20000, at(0));
  window.noteProbe(1, at(0));
  ASSERT_TRUE(window.confirm(1, at(20)));
  EXPECT_DOUBLE_EQ(window.deliveryRate(), 1000000.0);
  EXPECT_EQ(window.minimumRoundTrip(), milliseconds(20));
  EXPECT_TRUE(window.isStartup());
  EXPECT_EQ(window.windowBytes(), 40000);  // 1 MB/s × 20 ms × 2.0

  // A round trip above 1.25 × 20 ms + 5 ms ends start-up; the slower sample is not kept.
  window.noteSent(20000, at(20));
  window.noteProbe(2, at(20));
  ASSERT_TRUE(window.confirm(2, at(60)));
  EXPECT_FALSE(window.isStartup());
  EXPECT_DOUBLE_EQ(window.deliveryRate(), 1000000.0);
  EXPECT_EQ(window.windowBytes(), 22000);  // 1 MB/s × 20 ms × 1.1
}

TEST(DeliveryWindowTests, ShortSpansAreRaisedToTheMinimumDelay) {
  DeliveryWindow window(DeliveryWindow::Configuration::pacer());
  window.noteSent(10000, at(0));
  window.noteProbe(1, at(0));
  ASSERT_TRUE(window.confirm(1, milliseconds(2)));  // 5 MB/s, 2 ms: span 4 ms is raised to 10 ms
  EXPECT_EQ(window.windowBytes(), 50000);
}

TEST(DeliveryWindowTests, RoomIsNeverAskedForMoreThanOneProbeStep) {
  DeliveryWindow window(DeliveryWindow::Configuration::pacer());
  window.noteSent(16384 - 4096, at(0));
  EXPECT_TRUE(window.hasRoom(1 << 20));
  window.noteSent(1, at(0));
  EXPECT_FALSE(window.hasRoom(1 << 20));
  EXPECT_TRUE(window.hasRoom(0));
}

TEST(DeliveryWindowTests, AFullWindowWithNothingOutstandingDuesAProbe) {
  DeliveryWindow window(DeliveryWindow::Configuration::pacer());
  EXPECT_FALSE(window.isProbeDue());
  window.noteSent(100, at(0));
  EXPECT_FALSE(window.isProbeDue());
  window.noteSent(4000, at(0));
  EXPECT_TRUE(window.isProbeDue());
  window.noteProbe(1, at(0));
  window.noteSent(12284, at(0));
  EXPECT_TRUE(window.isProbeDue());  // a whole step since the last probe
}

TEST(DeliveryWindowTests, TransferConveniencesUseOffsetsAsProbes) {
  auto window = DeliveryWindow::transfer(1 << 20);
  EXPECT_EQ(window.transferChunkSize(), 1024);
  EXPECT_TRUE(window.hasTransferRoom(1 << 20));
  window.noteTransferChunk(1024, 1024, at(0));
  EXPECT_TRUE(window.hasTransferRoom(2048));
  EXPECT_FALSE(window.hasTransferRoom(16000));
  EXPECT_FALSE(window.confirmTransfer(-3, at(1)));
  EXPECT_TRUE(window.confirmTransfer(1024, at(1)));
  EXPECT_EQ(window.confirmedBytes(), 1024);
}

}  // namespace
}  // namespace qv::transport
