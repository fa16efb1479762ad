// GitHub's review answers mapped: viewer filters, folded branch protection, reviewer standings, review
// thread pages and the merged conversation.
#include <gtest/gtest.h>

#include "CICDKit/github/GitHubReviewMapping.h"

namespace qv::cicd::github {
namespace {

template <class T>
T decoded(std::string_view json) {
  return decodeGitHubReview<T>(qv::Bytes::fromText(json)).value();
}

TEST(GitHubReviewMapping, ViewerFiltersIgnoreLetterCase) {
  std::vector<ReviewSummary> summaries(3);
  summaries[0].author = "Ann";
  summaries[1].requestedReviewers = {"bo", "ANN"};
  summaries[2].author = "cy";
  for (std::size_t index = 0; index < summaries.size(); ++index) summaries[index].number = static_cast<std::int64_t>(index);
  EXPECT_EQ(filterForViewer(summaries, ReviewFilter::mine, "ann"), (std::vector<ReviewSummary>{summaries[0]}));
  EXPECT_EQ(filterForViewer(summaries, ReviewFilter::awaitingMyReview, "ann"), (std::vector<ReviewSummary>{summaries[1]}));
  EXPECT_EQ(filterForViewer(summaries, ReviewFilter::open, "zed"), summaries);
}

TEST(GitHubReviewMapping, CombinedProtection) {
  const auto protectedBranch = decoded<GHBranch>(
      R"({"name":"main","protected":true,"protection":{"required_status_checks":{"strict":false,"contexts":["build"],"checks":[{"context":"lint"}]}}})");
  const auto openBranch = decoded<GHBranch>(R"({"name":"main","protected":false})");
  const auto classic = decoded<GHProtection>(
      R"({"required_status_checks":{"strict":true,"contexts":["lint","unit"]},"required_pull_request_reviews":{"required_approving_review_count":1,"require_code_owner_reviews":true},"required_signatures":{"enabled":false}})");
  const auto rules = decoded<std::vector<GHRule>>(
      R"([{"type":"pull_request","parameters":{"required_approving_review_count":2,"required_review_thread_resolution":true}},
          {"type":"required_status_checks","parameters":{"required_status_checks":[{"context":"build"},{"context":"e2e"}],"strict_required_status_checks_policy":true}},
          {"type":"Required_signatures"}])");

  const auto hidden = combinedProtection(protectedBranch, {}, std::nullopt);
  EXPECT_TRUE(hidden.isProtected);
  EXPECT_EQ(hidden.requiredApprovals, std::nullopt);
  EXPECT_FALSE(hidden.isFullyVisible);
  EXPECT_EQ(hidden.requiredChecks, (std::vector<std::string>{"build", "lint"}));

  EXPECT_EQ(combinedProtection(openBranch, {}, std::nullopt),
            (ReviewProtection{false, {}, 0, false, false, false, false, false, true}));
  const auto signedOnly = combinedProtection(std::nullopt, decoded<std::vector<GHRule>>(R"([{"type":"required_signatures"}])"),
                                             std::nullopt);
  EXPECT_EQ(signedOnly, (ReviewProtection{true, {}, 0, false, false, false, false, true, true}));

  const auto all = combinedProtection(protectedBranch, rules, classic);
  EXPECT_EQ(all.requiredChecks, (std::vector<std::string>{"build", "lint", "unit", "e2e"}));
  EXPECT_EQ(all.requiredApprovals, 2);
  EXPECT_TRUE(all.requiresCodeOwnerReview && all.requiresConversationResolution && all.requiresUpToDate);
  EXPECT_FALSE(all.requiresSignedCommits);
  EXPECT_TRUE(all.isFullyVisible);
  // The branch's strictness wins over the classic one; only a ruleset can add it.
  EXPECT_FALSE(combinedProtection(protectedBranch, {}, classic).requiresUpToDate);
  const auto ruleWithoutParameters = decoded<std::vector<GHRule>>(R"([{"type":"pull_request"}])");
  EXPECT_EQ(combinedProtection(protectedBranch, ruleWithoutParameters, std::nullopt).requiredApprovals, 0);
  const auto strictClassic = decoded<GHProtection>(R"({"required_pull_request_reviews":{"required_approving_review_count":3}})");
  EXPECT_EQ(combinedProtection(openBranch, rules, strictClassic).requiredApprovals, 3);
}

TEST(GitHubReviewMapping, OneStandingPerReviewer) {
  struct Case {
    std::string_view reviews;
    std::vector<std::string> requested;
    std::vector<std::pair<std::string, ReviewDecision>> expected;
  };
  const Case cases[] = {
      {R"([{"id":1,"user":{"login":"bo"},"state":"APPROVED"},{"id":2,"user":{"login":"bo"},"state":"COMMENTED"},
           {"id":3,"user":{"login":"bo"},"state":"CHANGES_REQUESTED"}])",
       {}, {{"bo", ReviewDecision::changesRequested}}},
      {R"([{"id":1,"user":{"login":"bo"},"state":"APPROVED"},{"id":2,"user":{"login":"bo"},"state":"COMMENTED"}])", {},
       {{"bo", ReviewDecision::approved}}},
      {R"([{"id":1,"user":{"login":"bo"},"state":"COMMENTED"}])", {}, {{"bo", ReviewDecision::commented}}},
      {R"([{"id":1,"user":{"login":"bo"},"state":"CHANGES_REQUESTED"},{"id":2,"user":{"login":"bo"},"state":"APPROVED"}])",
       {}, {{"bo", ReviewDecision::approved}}},
      {R"([{"id":1,"user":{"login":"bo"},"state":"APPROVED"},{"id":2,"user":{"login":"cy"},"state":"DISMISSED"}])",
       {"dee", "bo"}, {{"bo", ReviewDecision::pending}, {"cy", ReviewDecision::dismissed}, {"dee", ReviewDecision::pending}}},
      {R"([{"id":1,"user":{"login":"ann"},"state":"APPROVED"},{"id":2,"state":"APPROVED"},
           {"id":3,"user":{"login":"bo"},"state":"PENDING"}])",
       {"ann"}, {{"ann", ReviewDecision::pending}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, ReviewDecision>> got;
    for (const auto& state : reviewerStates(decoded<std::vector<GHReview>>(c.reviews), c.requested, "ann"))
      got.emplace_back(state.login, state.decision);
    EXPECT_EQ(got, c.expected) << c.reviews;
  }
}

TEST(GitHubReviewMapping, ThreadPages) {
  EXPECT_EQ(readThreadPage(qv::Bytes::fromText(R"({"data":null,"errors":[{"message":"no"}]})")), std::nullopt);
  EXPECT_EQ(readThreadPage(qv::Bytes::fromText("not json")), std::nullopt);
  EXPECT_EQ(readThreadPage(qv::Bytes::fromText(
                R"({"data":{"repository":{"pullRequest":{"reviewThreads":{"nodes":[{"isResolved":false},{"isResolved":true},{"isResolved":false}],
                    "pageInfo":{"hasNextPage":true,"endCursor":"Y3Vy"}}}}}})")),
            (ThreadPage{2, true, "Y3Vy"}));
}

TEST(GitHubReviewMapping, OneConversationOldestFirst) {
  const auto comments = decoded<std::vector<GHIssueComment>>(
      R"([{"id":1,"created_at":"2024-05-06T10:00:00Z","body":"later"},{"id":2},{"id":3,"created_at":"2024-05-06T09:00:00Z","user":{"login":"bo"}}])");
  const auto lines = decoded<std::vector<GHReviewComment>>(
      R"([{"id":10,"path":"a.c","line":null,"original_line":12,"created_at":"2024-05-06T09:00:00Z"},
          {"id":11,"in_reply_to_id":10,"created_at":"2024-05-06T09:30:00Z"}])");
  const auto reviews = decoded<std::vector<GHReview>>(
      R"([{"id":20,"state":"COMMENTED","body":"","submitted_at":"2024-05-06T08:00:00Z"},
          {"id":21,"state":"APPROVED","submitted_at":"2024-05-06T09:00:00Z"},{"id":22,"state":"PENDING","body":"x"}])");
  std::vector<std::string> ids;
  const auto all = conversationComments(comments, lines, reviews);
  for (const auto& comment : all) ids.push_back(comment.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"issue-2", "issue-3", "line-10", "review-21", "line-11", "issue-1"}));
  EXPECT_EQ(all[0].author, "");
  EXPECT_EQ(all[0].body, "");
  EXPECT_EQ(all[2].kind, (ReviewComment::Kind{ReviewCommentKindCase::inline_{"a.c", 12}}));
  EXPECT_EQ(all[2].threadID, "10");
  EXPECT_EQ(all[4].threadID, "10");
  EXPECT_TRUE(all[4].isReply);
  EXPECT_EQ(all[3].kind, (ReviewComment::Kind{ReviewCommentKindCase::review{ReviewDecision::approved}}));
}

}  // namespace
}  // namespace qv::cicd::github
