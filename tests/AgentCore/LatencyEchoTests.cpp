// Latency echoes: payload bound, per-device token buckets on a clock the test drives, and eviction.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "AgentCore/AgentCoreTesting.h"
#include "AgentCore/LatencyEchoResponder.h"

namespace qv::agent {
namespace {

using concurrency::testing::runToEnd;
using testing::failureOf;

struct EchoFixture : ::testing::Test {
  asio::io_context context;
  ManualClock clock;
  std::shared_ptr<LatencyEchoResponder> echo =
      LatencyEchoResponder::make(20, [this] { return clock.now(); });

  ServiceOutcome ask(std::string device, qv::Bytes payload = qv::Bytes::fromText(R"({"sequence":1})")) {
    return runToEnd(context, echo->answer(std::move(payload), domain::DeviceID{std::move(device)}));
  }
  static bool isEcho(const ServiceOutcome& outcome) {
    return std::holds_alternative<ServiceOutcomeCase::response>(outcome);
  }
};

TEST_F(EchoFixture, PayloadsUpTo64BytesComeBackUnchanged) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{64}}) {
    qv::Bytes payload(std::vector<std::uint8_t>(size, 0x7B));
    auto outcome = ask("A" + std::to_string(size), payload);
    ASSERT_TRUE(isEcho(outcome)) << size;
    EXPECT_EQ(std::get<ServiceOutcomeCase::response>(outcome).payload, payload);
    EXPECT_FALSE(std::get<ServiceOutcomeCase::response>(outcome).isBinary);
  }
  auto tooLong = ask("B", qv::Bytes(std::vector<std::uint8_t>(65, 0x7B)));
  ASSERT_NE(failureOf(tooLong), nullptr);
  EXPECT_EQ(*failureOf(tooLong), ServiceFailure::malformedMessage);
  // The refused payload took no token: B still has its full burst.
  for (int index = 0; index < 20; ++index) EXPECT_TRUE(isEcho(ask("B"))) << index;
}

TEST_F(EchoFixture, ABurstOfTwentyThenOneEvery50Milliseconds) {
  for (int index = 0; index < 20; ++index) ASSERT_TRUE(isEcho(ask("A"))) << index;
  auto limited = ask("A");
  ASSERT_NE(failureOf(limited), nullptr);
  EXPECT_EQ(failureOf(limited)->code, "RATE_LIMITED");
  EXPECT_EQ(failureOf(limited)->domain, "protocol");
  EXPECT_TRUE(failureOf(limited)->retryable);
  // Another device is not affected.
  EXPECT_TRUE(isEcho(ask("B")));
  clock.advance(std::chrono::milliseconds(50));
  EXPECT_TRUE(isEcho(ask("A")));
  EXPECT_FALSE(isEcho(ask("A")));
  // A clock that goes back adds nothing and breaks nothing.
  clock.advance(-std::chrono::seconds(10));
  EXPECT_FALSE(isEcho(ask("A")));
  clock.advance(std::chrono::seconds(11));
  for (int index = 0; index < 20; ++index) EXPECT_TRUE(isEcho(ask("A"))) << index;
}

TEST_F(EchoFixture, ThirtyThreeDevicesEvictTheOneThatAskedLeastRecently) {
  for (int index = 0; index < 20; ++index) ask("first");
  ASSERT_FALSE(isEcho(ask("first")));
  for (int device = 1; device < 32; ++device) {
    clock.advance(std::chrono::milliseconds(1));
    ask("device" + std::to_string(device));
  }
  clock.advance(std::chrono::milliseconds(1));
  // The 33rd device pushes out "first", which then starts with a full bucket again.
  EXPECT_TRUE(isEcho(ask("newcomer")));
  for (int index = 0; index < 20; ++index) EXPECT_TRUE(isEcho(ask("first"))) << index;
}

}  // namespace
}  // namespace qv::agent
