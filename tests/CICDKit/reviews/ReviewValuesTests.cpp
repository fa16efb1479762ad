// The review values' raw texts and derived properties.
#include <gtest/gtest.h>

#include <unordered_set>

#include "CICDKit/reviews/ReviewContent.h"

namespace qv::cicd {
namespace {

TEST(ReviewValues, RawTextsMatchExactly) {
  EXPECT_EQ(qv::fromRaw<ReviewHost>("gitlab"), ReviewHost::gitlab);
  EXPECT_EQ(qv::fromRaw<ReviewHost>("GitHub"), std::nullopt);
  EXPECT_EQ(qv::fromRaw<ReviewState>("Open"), std::nullopt);
  EXPECT_EQ(qv::fromRaw<ReviewDecision>("changes_requested"), std::nullopt);
  EXPECT_EQ(qv::fromRaw<ReviewDecision>("changesRequested"), ReviewDecision::changesRequested);
  EXPECT_EQ(qv::fromRaw<ReviewFilter>("awaitingMyReview"), ReviewFilter::awaitingMyReview);
  EXPECT_EQ(qv::fromRaw<ReviewFile::Change>("renamed"), ReviewFile::Change::renamed);
  EXPECT_EQ(qv::fromRaw<ReviewFile::Change>("Renamed"), std::nullopt);
  EXPECT_EQ(qv::fromRaw<ReviewMergeMethod>("rebase"), ReviewMergeMethod::rebase);
  EXPECT_EQ(qv::fromRaw<ReviewMergeMethod>("Squash"), std::nullopt);
  EXPECT_EQ(qv::rawValue(ReviewFilter::mine), "mine");
}

TEST(ReviewValues, HostsOfKindsAndTheirScopes) {
  EXPECT_EQ(reviewHostForKind(domain::CIProviderKind::githubActions), ReviewHost::github);
  EXPECT_EQ(reviewHostForKind(domain::CIProviderKind::gitlabCI), ReviewHost::gitlab);
  EXPECT_EQ(reviewHostForKind(domain::CIProviderKind::teamCity), std::nullopt);
  EXPECT_EQ(reviewHostForKind(domain::CIProviderKind::jenkins), std::nullopt);
  EXPECT_EQ(writeScope(ReviewHost::gitlab), "api");
  EXPECT_EQ(readScope(ReviewHost::gitlab), "read_api");
  EXPECT_EQ(readScope(ReviewHost::github), "repo");
}

TEST(ReviewValues, LabelColoursLoseTheirHashMarks) {
  EXPECT_EQ(ReviewLabel::make("bug", "#0e8a16").color, "0e8a16");
  EXPECT_EQ(ReviewLabel::make("bug", "##ff#").color, "ff");
  EXPECT_EQ(ReviewLabel::make("bug", "a#b").color, "a#b");
  EXPECT_EQ(ReviewLabel::make("bug", "#").color, "");
  EXPECT_EQ(ReviewLabel::make("bug", std::nullopt).color, std::nullopt);
}

TEST(ReviewValues, ApprovalsMissing) {
  EXPECT_EQ((ReviewApprovals{std::nullopt, {"a", "b"}}.missing()), std::nullopt);
  EXPECT_EQ((ReviewApprovals{2, {"a"}}.missing()), 1);
  EXPECT_EQ((ReviewApprovals{1, {"a", "b", "c"}}.missing()), 0);
  EXPECT_EQ((ReviewApprovals{0, {}}.missing()), 0);
  EXPECT_EQ((ReviewApprovals{std::numeric_limits<std::int64_t>::min(), {"a"}}.missing()), 0);
}

TEST(ReviewValues, ChecksFailingAndPending) {
  using domain::CIStatus;
  struct Case {
    CIStatus status;
    bool allowsFailure;
    bool failing;
    bool pending;
  };
  const Case cases[] = {
      {CIStatus::failed, true, false, false},    {CIStatus::failed, false, true, false},
      {CIStatus::cancelled, false, true, false}, {CIStatus::running, true, false, true},
      {CIStatus::queued, false, false, true},    {CIStatus::awaitingDecision, false, false, true},
      {CIStatus::attention, false, false, false}, {CIStatus::skipped, false, false, false},
      {CIStatus::succeeded, false, false, false},
  };
  for (const auto& c : cases) {
    ReviewCheck check;
    check.status = c.status;
    check.allowsFailure = c.allowsFailure;
    EXPECT_EQ(check.isFailing(), c.failing) << qv::rawValue(c.status);
    EXPECT_EQ(check.isPending(), c.pending) << qv::rawValue(c.status);
  }
  EXPECT_TRUE((ReviewerState{"a", ReviewDecision::commented, {}, {}}.hasDecided()));
  EXPECT_FALSE((ReviewerState{"a", ReviewDecision::pending, {}, {}}.hasDecided()));
}

TEST(ReviewContent, CommitTitleAndBody) {
  struct Case {
    std::string message;
    std::string title;
    std::string body;
  };
  const Case cases[] = {
      {"Fix login\n\nDetails here", "Fix login", "Details here"},
      {"Fix login", "Fix login", ""},
      {"", "", ""},
      {"Fix\n   ", "Fix", ""},
      {"Fix\r\nMore\r\n", "Fix\r\nMore\r\n", ""},
      {"Fix\r\nMore\nRest \n", "Fix\r\nMore", "Rest"},
  };
  for (const auto& c : cases) {
    const auto commit = ReviewCommit::make("abc", c.message, "octo", std::nullopt);
    EXPECT_EQ(commit.title, c.title) << c.message;
    EXPECT_EQ(commit.body(), c.body) << c.message;
  }
}

TEST(ReviewContent, LineTargetsAndComparisons) {
  EXPECT_TRUE((ReviewLineTarget{"a", {}, 12, {}}.isOnOldSide()));
  EXPECT_FALSE((ReviewLineTarget{"a", {}, {}, 12}.isOnOldSide()));
  EXPECT_FALSE((ReviewLineTarget{"a", {}, 3, 12}.isOnOldSide()));
  EXPECT_FALSE((ReviewLineTarget{"a", {}, {}, {}}.isOnOldSide()));
  EXPECT_TRUE((ReviewComparison{0, {}, 4}.isEmpty()));
  EXPECT_TRUE((ReviewComparison{3, {}, 0}.isEmpty()));
  EXPECT_FALSE((ReviewComparison{3, {}, std::nullopt}.isEmpty()));
}

TEST(ReviewContent, KindsCompareByCaseAndPayload) {
  using ReviewCommentKindCase::inline_;
  using ReviewCommentKindCase::review;
  const ReviewComment::Kind withoutLine = inline_{"a.c", std::nullopt};
  const ReviewComment::Kind firstLine = inline_{"a.c", 1};
  const ReviewComment::Kind approved = review{ReviewDecision::approved};
  const ReviewComment::Kind commented = review{ReviewDecision::commented};
  EXPECT_NE(withoutLine, firstLine);
  EXPECT_NE(approved, commented);
}

TEST(ReviewReadinessVocabulary, UniqueNamesAndBlockerEquality) {
  EXPECT_EQ(uniqueNames({"b", "a", "b", "B"}), (std::vector<std::string>{"b", "a", "B"}));
  EXPECT_TRUE(uniqueNames({}).empty());
  namespace Case = ReviewBlockerCase;
  const ReviewBlocker unknownRequired = Case::approvalsMissing{std::nullopt, 1};
  const ReviewBlocker zeroRequired = Case::approvalsMissing{0, 1};
  EXPECT_NE(unknownRequired, zeroRequired);
  EXPECT_NE(ReviewBlocker{Case::discussionsUnresolved{}}, ReviewBlocker{Case::discussionsUnresolved{0}});
  const std::unordered_set<ReviewBlocker> set{unknownRequired, zeroRequired, Case::approvalsMissing{0, 1},
                                              Case::checksFailing{{"a"}}, Case::checksPending{{"a"}}};
  EXPECT_EQ(set.size(), 4u);
}

}  // namespace
}  // namespace qv::cicd
