// Live Activity content states: their derivation from AI sessions and builds and their lenient reading.
#include <gtest/gtest.h>

#include "ContractTestSupport.h"
#include "contracts/LiveActivityContracts.h"

namespace qv::contracts {
namespace {

using testing::fromJson;
using testing::jsonText;
using Kind = AISessionStateDTO::Kind;

// 1700000000.25 s since 1970.
const qv::Timestamp quarterPast = qv::timestampFromMicroseconds(1'700'000'000'250'000);

ApprovalRequestDTO approval() {
  return *fromJson<ApprovalRequestDTO>(testing::golden("ai", "ApprovalRequestDTO.command"));
}

TEST(LiveActivityState, FromAnAISession) {
  struct Case {
    Kind kind;
    bool withApproval;
    LiveActivityStage stage;
    std::optional<LiveActivityNeed> need;
  };
  const Case cases[] = {
      {Kind::starting, false, LiveActivityStage::running, std::nullopt},
      {Kind::working, false, LiveActivityStage::running, std::nullopt},
      {Kind::awaitingApproval, true, LiveActivityStage::waiting, LiveActivityNeed::approval},
      {Kind::awaitingApproval, false, LiveActivityStage::running, std::nullopt},
      {Kind::awaitingInput, false, LiveActivityStage::finished, std::nullopt},
      {Kind::finished, false, LiveActivityStage::finished, std::nullopt},
      {Kind::failed, false, LiveActivityStage::finished, std::nullopt},
      {Kind::stopped, true, LiveActivityStage::finished, std::nullopt},
  };
  for (const auto& c : cases) {
    AISessionStateDTO state;
    state.kind = c.kind;
    if (c.withApproval) state.approval = approval();
    EXPECT_EQ(LiveActivityStateDTO::fromAISession(state, quarterPast),
              (LiveActivityStateDTO{c.stage, std::nullopt, c.need, 1700000000.25, std::nullopt, std::nullopt}))
        << qv::rawValue(c.kind);
  }
  AISessionStateDTO working;
  working.kind = Kind::working;
  EXPECT_EQ(jsonText(LiveActivityStateDTO::fromAISession(working, quarterPast)),
            testing::golden("liveactivity", "LiveActivityStateDTO.minimal"));
}

TEST(LiveActivityState, FromABuild) {
  struct Case {
    domain::CIStatus status;
    std::optional<LiveActivityOutcome> outcome;
  };
  const Case cases[] = {
      {domain::CIStatus::succeeded, LiveActivityOutcome::succeeded},
      {domain::CIStatus::failed, LiveActivityOutcome::failed},
      {domain::CIStatus::cancelled, LiveActivityOutcome::cancelled},
      {domain::CIStatus::attention, LiveActivityOutcome::attention},
      {domain::CIStatus::queued, std::nullopt},
      {domain::CIStatus::running, std::nullopt},
      {domain::CIStatus::awaitingDecision, std::nullopt},
      {domain::CIStatus::skipped, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto state = LiveActivityStateDTO::fromBuild(c.status, quarterPast, "test");
    EXPECT_EQ(liveActivityOutcome(c.status), c.outcome);
    if (!c.outcome) {
      EXPECT_FALSE(state) << qv::rawValue(c.status);
      continue;
    }
    ASSERT_TRUE(state);
    EXPECT_EQ(state->stage, LiveActivityStage::finished);
    EXPECT_EQ(state->outcome, c.outcome);
    EXPECT_EQ(state->failedJob.has_value(), c.status == domain::CIStatus::failed) << qv::rawValue(c.status);
    EXPECT_FALSE(state->need || state->fraction);
  }
  EXPECT_FALSE(LiveActivityStateDTO::fromBuild(domain::CIStatus::failed, quarterPast, std::nullopt)->failedJob);
  EXPECT_EQ(liveActivityDismissalDelay, 180.0);
}

TEST(LiveActivityState, WithoutFailedJob) {
  const auto failed = *LiveActivityStateDTO::fromBuild(domain::CIStatus::failed, quarterPast, "test");
  auto expected = failed;
  expected.failedJob.reset();
  EXPECT_EQ(failed.withoutFailedJob(), expected);
  EXPECT_EQ(expected.withoutFailedJob(), expected);
}

TEST(LiveActivityState, ReadsEndingsLeniently) {
  const auto read = fromJson<LiveActivityStateDTO>(testing::lenientGolden("liveactivity", "LiveActivityStateDTO.finished"));
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->outcome);
  EXPECT_FALSE(read->failedJob);
  EXPECT_EQ(read->since, 1700000000.0);
  const auto unknownOutcome =
      fromJson<LiveActivityStateDTO>(testing::lenientGolden("liveactivity", "LiveActivityStateDTO.minimal"));
  ASSERT_TRUE(unknownOutcome);
  EXPECT_FALSE(unknownOutcome->outcome);
}

}  // namespace
}  // namespace qv::contracts
