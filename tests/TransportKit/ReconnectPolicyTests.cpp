// Reconnect delays: the schedule by attempt and the bounds of the random spread.
#include <gtest/gtest.h>

#include "TransportKit/ReconnectPolicy.h"

namespace qv::transport {
namespace {

using std::chrono::seconds;

TEST(ReconnectPolicyTests, AttemptsIndexTheScheduleClampedAtBothEnds) {
  ReconnectPolicy policy({seconds(1), seconds(2), seconds(5)}, 0);
  for (auto [attempt, expected] : {std::pair{1, 1}, {3, 5}, {10, 5}, {0, 1}, {-4, 1}}) {
    EXPECT_EQ(policy.delay(attempt), seconds(expected)) << attempt;
  }
  EXPECT_EQ(policy.maximumDelay(), seconds(5));
}

TEST(ReconnectPolicyTests, TheSpreadStaysWithinItsFraction) {
  constexpr std::uint64_t top = std::uint64_t{1} << 53;
  ReconnectPolicy half({seconds(2)}, 0.5);
  EXPECT_EQ(half.delay(1, [] { return std::uint64_t{0}; }), seconds(1));
  EXPECT_EQ(half.delay(1, [] { return top; }), seconds(3));
  EXPECT_EQ(half.delay(1, [] { return top / 2; }), seconds(2));
  for (int draw = 0; draw < 200; ++draw) {
    const auto delay = half.delay(1);
    EXPECT_GE(delay, seconds(1));
    EXPECT_LE(delay, seconds(3));
  }
  ReconnectPolicy full({seconds(2)}, 1);
  EXPECT_EQ(full.delay(1, [] { return std::uint64_t{0}; }), seconds(0));
  ReconnectPolicy zero({seconds(0)}, 1);
  EXPECT_EQ(zero.delay(1, [] { return std::uint64_t{0}; }), seconds(0));
}

}  // namespace
}  // namespace qv::transport
