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

TEST(GitHubReviewMapping, ProjectsAndTheTokensWrite) {
  const domain::CIAccount account{domain::CIAccountID{qv::Uuid::random()}, domain::CIProviderKind::githubActions,
                                  domain::Url::parse("https://api.github.com").value(), "ann", "", {}};
  struct Case {
    std::string_view repository;
    std::optional<std::string> scopes;
    ReviewAccess access;
  };
  using Level = ReviewAccess::Level;
  using Scopes = std::vector<std::string>;
  const Case cases[] = {
      {R"({"full_name":"acme/app"})", " repo ,, read:org,", {Level::unknown, Scopes{"repo", "read:org"}, true}},
      {R"({"full_name":"acme/app","private":false,"permissions":{"pull":true}})", "public_repo", {Level::read, Scopes{"public_repo"}, true}},
      {R"({"full_name":"acme/app","private":true,"permissions":{"maintain":true}})", "public_repo", {Level::write, Scopes{"public_repo"}, false}},
      {R"({"full_name":"acme/app","permissions":{}})", "public_repo", {Level::read, Scopes{"public_repo"}, false}},
      {R"({"full_name":"acme/app","permissions":{"push":true}})", std::nullopt, {Level::write, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(makeReviewProject(decoded<GHReviewRepository>(c.repository), c.scopes, account).access, c.access) << c.repository;
  const auto project = makeReviewProject(
      decoded<GHReviewRepository>(R"({"full_name":"acme/app","html_url":"http://github.com/acme/app"})"), {}, account);
  EXPECT_EQ(project.id, "acme/app");
  EXPECT_EQ(project.defaultBranch, "main");
  EXPECT_FALSE(project.webURL);
  EXPECT_EQ(searchQuery("fix \"crash\"", ReviewFilter::open, "ann", project),
            "fix  crash  repo:acme/app is:pr is:open in:title,body");
  EXPECT_EQ(searchQuery("x", ReviewFilter::awaitingMyReview, "ann", project),
            "x repo:acme/app is:pr is:open review-requested:ann in:title,body");
}

TEST(GitHubReviewMapping, PullAndSearchSummaries) {
  const auto pull = decoded<GHPull>(
      R"({"number":7,"title":"T","state":"open","merged":false,"merged_at":"2024-05-06T07:08:09Z","draft":true,
          "labels":[{"name":"bug","color":"#d73a4a"}],"requested_reviewers":[{"login":"bo"}],
          "head":{"ref":"feature","sha":"a","repo":null},"base":{"ref":"main","sha":"b","repo":{"full_name":"acme/app"}}})");
  const auto summary = pullSummary(pull);
  EXPECT_EQ(summary.state, ReviewState::merged);
  EXPECT_TRUE(summary.isDraft);
  EXPECT_EQ(summary.author, "");
  EXPECT_EQ(summary.labels, (std::vector<ReviewLabel>{{"bug", "d73a4a"}}));
  EXPECT_EQ(summary.requestedReviewers, (std::vector<std::string>{"bo"}));
  EXPECT_FALSE(summary.isFromFork);
  auto fork = pull;
  fork.head.repo = GHRepoName{"someone/app"};
  fork.mergedAt.reset();
  fork.state = "closed";
  EXPECT_TRUE(pullSummary(fork).isFromFork);
  EXPECT_EQ(pullSummary(fork).state, ReviewState::closed);

  const auto hits = decoded<GHSearchIssues>(
      R"({"total_count":2,"items":[{"number":1,"title":"A","state":"closed","pull_request":{"merged_at":"2024-05-06T07:08:09Z"}},
                                  {"number":2,"title":"B","state":"closed","pull_request":{}}]})");
  EXPECT_EQ(searchItemSummary(hits.items[0]).state, ReviewState::merged);
  EXPECT_EQ(searchItemSummary(hits.items[1]).state, ReviewState::closed);
  EXPECT_EQ(searchItemSummary(hits.items[1]).sourceBranch, "");
}

TEST(GitHubReviewMapping, ChecksFromRunsAndStatuses) {
  ReviewProject project;
  project.accountID = domain::CIAccountID{qv::Uuid::random()};
  project.id = "acme/app";
  const auto runs = decoded<GHCheckRuns>(
      R"({"check_runs":[
          {"id":1,"name":"build","status":"completed","conclusion":"success","app":{"name":"GitHub Actions"},
           "details_url":"https://github.com/acme/app/actions/runs/0042/job/77?pr=1","output":{"title":"All good"}},
          {"id":2,"name":"lint","status":"in_progress","html_url":"http://ci.example/actions/runs/42"},
          {"id":3,"name":"unit","status":"completed","conclusion":"failure","details_url":"https://github.com/acme/app/actions/runs/99"}]})");
  const auto statuses = decoded<GHCombinedStatus>(
      R"({"statuses":[{"id":5,"context":"build","state":"error","target_url":"https://ci.example/5"},
                      {"id":6,"context":"deploy","state":"queued"}]})");
  const auto workflowRuns = decoded<GHActionRuns>(R"({"workflow_runs":[{"id":42,"workflow_id":7},{"id":42,"workflow_id":8}]})");
  const auto checks = buildChecks(runs.checkRuns, statuses.statuses, workflowRuns.workflowRuns, {"build"}, project);
  std::vector<std::string> ids;
  for (const auto& check : checks) ids.push_back(check.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"run-3", "status-5", "run-2", "run-1", "status-6"}));
  const auto& build = checks[3];
  EXPECT_EQ(build.providerStatus, "completed · success");
  EXPECT_EQ(build.group, "GitHub Actions");
  EXPECT_EQ(build.summary, "All good");
  EXPECT_TRUE(build.isRequired);
  EXPECT_EQ(build.run, (domain::CIRunAddress{project.accountID, domain::CIPipelineID{"7"}, domain::CIProjectID{"acme/app"},
                                             domain::CIRunID{"42"}, domain::CIJobID{"77"}}));
  // An http link is no details link, but still names its run; a run the table lacks names none.
  EXPECT_FALSE(checks[2].detailsURL);
  EXPECT_EQ(checks[2].run->job, std::nullopt);
  EXPECT_FALSE(checks[0].run);
  EXPECT_TRUE(checks[1].isRequired);
  EXPECT_EQ(checks[1].status, domain::CIStatus::failed);
  EXPECT_EQ(checks[4].status, domain::CIStatus::attention);
  EXPECT_EQ(checks[4].providerStatus, "queued");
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
