// The idempotency guard: replies and token claims bounded by count and by age, independently.
#include <gtest/gtest.h>

#include "domain/Identifiers.h"
#include "WireProtocol/IdempotencyGuard.h"

namespace qv::wire {
namespace {

using namespace std::chrono_literals;
using qv::domain::OperationToken;

class IdempotencyGuardTests : public ::testing::Test {
 protected:
  IdempotencyGuard makeGuard(std::int64_t windowLimit = 256) {
    return IdempotencyGuard(windowLimit, 120s, [this] { return clock.now(); });
  }
  static Frame reply(std::uint64_t requestID, std::uint8_t marker) {
    return Frame::make(MessageKind::response, FrameFlags(), requestID, MessageType::listWorkspaces, qv::Bytes{marker});
  }

  qv::ManualClock clock;
};

TEST_F(IdempotencyGuardTests, RemembersRepliesUpToTheWindowLimit) {
  auto guard = makeGuard();
  for (std::uint64_t id = 1; id <= 257; ++id) guard.remember(reply(id, 1), id);
  EXPECT_EQ(guard.cachedResult(1), std::nullopt);
  EXPECT_EQ(guard.cachedResult(2), reply(2, 1));
  EXPECT_EQ(guard.cachedResult(257), reply(257, 1));
  EXPECT_EQ(guard.completedCount(), 256);
}

TEST_F(IdempotencyGuardTests, AReplyExactlyAsOldAsTheRetentionSurvives) {
  auto guard = makeGuard();
  guard.remember(reply(1, 1), 1);
  clock.advance(120s);
  EXPECT_EQ(guard.cachedResult(1), reply(1, 1));
  clock.advance(1us);
  EXPECT_EQ(guard.completedCount(), 1);  // counts do not prune
  EXPECT_EQ(guard.cachedResult(1), std::nullopt);
  EXPECT_EQ(guard.completedCount(), 0);
}

TEST_F(IdempotencyGuardTests, RememberingAnIdAgainKeepsItsPlaceButTakesTheNewReply) {
  auto guard = makeGuard(2);
  guard.remember(reply(1, 1), 1);
  guard.remember(reply(2, 1), 2);
  clock.advance(10s);
  guard.remember(reply(1, 2), 1);
  EXPECT_EQ(guard.cachedResult(1), reply(1, 2));
  EXPECT_EQ(guard.completedCount(), 2);
  // Id 1 is still first in line, so the next new id evicts it although it was stored last.
  guard.remember(reply(3, 1), 3);
  EXPECT_EQ(guard.cachedResult(1), std::nullopt);
  EXPECT_EQ(guard.cachedResult(2), reply(2, 1));
}

TEST_F(IdempotencyGuardTests, AgePruningStopsAtTheFirstSurvivor) {
  auto guard = makeGuard();
  guard.remember(reply(1, 1), 1);
  guard.remember(reply(2, 1), 2);
  clock.advance(100s);
  guard.remember(reply(1, 2), 1);  // id 1 is young again but stays at the front
  clock.advance(30s);
  // Id 2 is past the retention but sits behind the surviving id 1.
  EXPECT_EQ(guard.cachedResult(2), reply(2, 1));
}

TEST_F(IdempotencyGuardTests, ATokenIsClaimedOnceUntilReleasedOrExpired) {
  auto guard = makeGuard();
  const OperationToken token = qv::domain::makeOperationToken();
  ASSERT_TRUE(guard.claim(token).has_value());
  EXPECT_EQ(guard.claim(token), std::unexpected(DuplicateOperation{token}));
  EXPECT_TRUE(guard.isClaimed(token));

  guard.release(token);
  EXPECT_FALSE(guard.isClaimed(token));
  ASSERT_TRUE(guard.claim(token).has_value());

  clock.advance(120s + 1us);
  EXPECT_TRUE(guard.claim(token).has_value());
  EXPECT_EQ(guard.claimedCount(), 1);
}

TEST_F(IdempotencyGuardTests, ReleasingAnUnclaimedTokenChangesNothing) {
  auto guard = makeGuard();
  const OperationToken held = qv::domain::makeOperationToken();
  ASSERT_TRUE(guard.claim(held).has_value());
  guard.release(qv::domain::makeOperationToken());
  EXPECT_EQ(guard.claimedCount(), 1);
  EXPECT_TRUE(guard.isClaimed(held));
}

TEST_F(IdempotencyGuardTests, ReleaseFromTheMiddleKeepsTheOrderOfTheOthers) {
  auto guard = makeGuard(2);
  const OperationToken first = qv::domain::makeOperationToken();
  const OperationToken second = qv::domain::makeOperationToken();
  const OperationToken third = qv::domain::makeOperationToken();
  ASSERT_TRUE(guard.claim(first).has_value());
  ASSERT_TRUE(guard.claim(second).has_value());
  guard.release(first);
  ASSERT_TRUE(guard.claim(third).has_value());
  EXPECT_TRUE(guard.isClaimed(second));
  ASSERT_TRUE(guard.claim(first).has_value());  // evicts the oldest remaining claim, `second`
  EXPECT_FALSE(guard.isClaimed(second));
  EXPECT_TRUE(guard.isClaimed(third));
}

TEST_F(IdempotencyGuardTests, TheTwoWindowsFillIndependently) {
  auto guard = makeGuard();
  guard.remember(reply(1, 1), 1);
  for (int index = 0; index < 300; ++index) ASSERT_TRUE(guard.claim(qv::domain::makeOperationToken()).has_value());
  EXPECT_EQ(guard.claimedCount(), 256);
  EXPECT_EQ(guard.cachedResult(1), reply(1, 1));
}

}  // namespace
}  // namespace qv::wire
