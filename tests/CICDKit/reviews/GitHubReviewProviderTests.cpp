// The GitHub pull-request provider over the real transport against the stand-in's GitHub personality,
// played from golden/reviews/github-state.json.
#include <gtest/gtest.h>

#include <fstream>

#include "CICDKit/PersonalityTest.h"
#include "CICDKit/reviews/CodeReviewProvider.h"
#include "CICDKit/reviews/ReviewFailureOf.h"

namespace qv::cicd {
namespace {

namespace Failure = domain::CIProviderFailureCase;
using domain::CIProviderFailure;
using domain::CIStatus;

const std::string head(40, 'a');

class GitHubReviewTest : public PersonalityTest {
 protected:
  GitHubReviewTest() : PersonalityTest("github", domain::CIProviderKind::githubActions, "/api", "gh-write-token") {}

  void SetUp() override {
    PersonalityTest::SetUp();
    std::ifstream in(goldenFolder("reviews") / "github-state.json");
    state = qv::parseJson(std::string(std::istreambuf_iterator<char>(in), {})).value();
    serve();
    auto tokens = std::make_shared<InMemoryTokenStore>(
        std::unordered_map<domain::CIAccountID, std::string>{{accountID, "gh-write-token"}});
    const domain::CIAccount account{accountID, domain::CIProviderKind::githubActions,
                                    domain::Url::parse(standIn.url("/api")).value(), "ann", "", {}};
    reviews = NetworkProviderFactory(transport, tokens, [] { return qv::timestampFromMicroseconds(0); },
                                     pipelineProviders())
                  .makeReviewProvider(account);
    ASSERT_TRUE(reviews);
    project = run(reviews->project(*RemoteRepositoryAddress::parse("git@github.com:octo/app.git"))).value();
    standIn.clearRequests();
  }

  // Open pull requests numbered from 100 on, none of them the viewer's.
  void addOpenPulls(int count) {
    for (int index = 0; index < count; ++index)
      state["pulls"]["octo/app"].push_back(qv::Json{{"number", 100 + index},
                                                    {"title", "Change " + std::to_string(index)},
                                                    {"state", "open"},
                                                    {"user", {{"login", "zed"}}},
                                                    {"head", {{"ref", "b" + std::to_string(index)}, {"sha", head}}},
                                                    {"base", {{"ref", "trunk"}, {"sha", head}}}});
    serve();
  }


  std::shared_ptr<CodeReviewProvider> reviews;
  ReviewProject project;
};

TEST_F(GitHubReviewTest, ProjectLookupWithTheTokensScopes) {
  EXPECT_EQ(reviews->host(), ReviewHost::github);
  EXPECT_EQ(project.id, "octo/app");
  EXPECT_EQ(project.defaultBranch, "trunk");
  EXPECT_EQ(project.webURL->text(), "https://github.example/octo/app");
  EXPECT_EQ(project.access,
            (ReviewAccess{ReviewAccess::Level::write, std::vector<std::string>{"repo", "read:org"}, true}));

  for (const auto* path : {"https://github.com/octo/app/extra", "https://github.com/octo"})
    EXPECT_EQ(providerFailureOf(run(reviews->project(*RemoteRepositoryAddress::parse(path)))),
              CIProviderFailure{Failure::notFound{}});
  EXPECT_TRUE(logged().empty());
  EXPECT_EQ(providerFailureOf(run(reviews->project(*RemoteRepositoryAddress::parse("https://github.com/octo/none")))),
            CIProviderFailure{Failure::notFound{}});
  const auto requests = logged();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["target"], "/api/repos/octo/none");
  EXPECT_EQ(requests[0]["headers"]["Authorization"], "Bearer gh-write-token");

  // A remote's names are names: neither an encoded "/" nor a "?" changes the path asked for.
  standIn.clearRequests();
  for (const auto* remote : {"git@github.com:octo/app%2F..%2F..%2Fuser", "git@github.com:octo/a%?page=2#x"})
    EXPECT_EQ(providerFailureOf(run(reviews->project(*RemoteRepositoryAddress::parse(remote)))),
              CIProviderFailure{Failure::notFound{}});
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/repos/octo/app%252F..%252F..%252Fuser",
                                                 "GET /api/repos/octo/a%25%3Fpage%3D2%23x"}));
}

TEST_F(GitHubReviewTest, ListsAndSearchesFollowTheLinkHeaderOverThreePages) {
  addOpenPulls(120);
  std::vector<std::optional<std::int64_t>> nextPages;
  std::size_t rows = 0;
  for (std::int64_t page = 1; page <= 3; ++page) {
    const auto onePage = run(reviews->reviews(ReviewFilter::open, " \n", page, project)).value();
    nextPages.push_back(onePage.nextPage);
    rows += onePage.reviews.size();
  }
  EXPECT_EQ(nextPages, (std::vector<std::optional<std::int64_t>>{2, 3, std::nullopt}));
  EXPECT_EQ(rows, 121u);

  const auto closed = run(reviews->reviews(ReviewFilter::closed, "", 1, project)).value();
  ASSERT_EQ(closed.reviews.size(), 1u);
  EXPECT_EQ(closed.reviews[0].state, ReviewState::merged);

  standIn.clearRequests();
  const auto found = run(reviews->reviews(ReviewFilter::open, "\"crash\"", 1, project)).value();
  ASSERT_EQ(found.reviews.size(), 1u);
  EXPECT_EQ(found.reviews[0].number, 7);
  EXPECT_EQ(found.reviews[0].sourceBranch, "");
  const auto target = logged().at(0)["target"].get<std::string>();
  EXPECT_TRUE(target.starts_with("/api/search/issues?q=")) << target;
  // Quotes become spaces; the words around them are GitHub's to read.
  EXPECT_NE(target.find("q=%20crash%20%20repo:octo/app%20is:pr%20is:open%20in:title,body&"), std::string::npos)
      << target;

  const auto mine = run(reviews->openReviews("feat/50%#x", project)).value();
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_TRUE(mine[0].requestedReviewers == std::vector<std::string>{"cy"});
}

TEST_F(GitHubReviewTest, TheViewersFiltersReadAtMostFivePagesAndGoOnFromTheSixth) {
  addOpenPulls(520);
  standIn.clearRequests();
  const auto none = run(reviews->reviews(ReviewFilter::mine, "", 1, project)).value();
  EXPECT_TRUE(none.reviews.empty());
  EXPECT_EQ(none.nextPage, 6);
  EXPECT_EQ(logged().size(), 5u);

  // The pull request asking the viewer to review stands on the first page: one request.
  state["pulls"]["octo/app"][0]["requested_reviewers"].push_back({{"login", "ANN"}});
  serve();
  standIn.clearRequests();
  const auto asked = run(reviews->reviews(ReviewFilter::awaitingMyReview, "", 1, project)).value();
  ASSERT_EQ(asked.reviews.size(), 1u);
  EXPECT_EQ(asked.nextPage, 2);
  EXPECT_EQ(logged().size(), 1u);
}

TEST_F(GitHubReviewTest, ADetailCarriesChecksProtectionThreadsAndReadiness) {
  const auto detail = run(reviews->detail(7, project)).value();
  EXPECT_EQ(detail.headSHA, head);
  EXPECT_EQ(detail.body, "It crashed.");
  EXPECT_EQ(detail.commitCount, 2);
  EXPECT_EQ(detail.providerMergeStatus, "blocked");
  EXPECT_EQ(detail.approvals, (ReviewApprovals{2, {"bob"}}));
  ASSERT_EQ(detail.reviewers.size(), 2u);
  EXPECT_EQ(detail.reviewers[1].login, "cy");
  EXPECT_EQ(detail.reviewers[1].decision, ReviewDecision::pending);
  EXPECT_EQ(detail.protection.requiredChecks, std::vector<std::string>{"build"});
  EXPECT_TRUE(detail.protection.requiresConversationResolution);
  EXPECT_TRUE(detail.protection.isFullyVisible);

  // Failing first, then pending, then the rest; the Actions link names its run and job.
  std::vector<std::string> ids;
  for (const auto& check : detail.checks) ids.push_back(check.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"run-1", "status-5", "run-2"}));
  EXPECT_TRUE(detail.checks[0].isRequired);
  ASSERT_TRUE(detail.checks[0].run);
  EXPECT_EQ(detail.checks[0].run->pipeline.rawValue, "11");
  ASSERT_TRUE(detail.checks[0].run->job);
  EXPECT_EQ(detail.checks[0].run->job->rawValue, "77");
  EXPECT_FALSE(detail.checks[2].detailsURL);

  EXPECT_EQ(detail.readiness.verdict, ReviewReadiness::Verdict::blocked);
  // Three unresolved threads over two GraphQL pages, owner, name and number passed as variables.
  std::vector<std::string> graphQL;
  for (const auto& request : logged())
    if (request["target"] == "/api/graphql") graphQL.push_back(request["body"].get<std::string>());
  ASSERT_EQ(graphQL.size(), 2u);
  const auto second = qv::parseJson(graphQL[1]).value();
  EXPECT_EQ(second["variables"], (qv::Json{{"owner", "octo"}, {"name", "app"}, {"number", 7}, {"after", "100"}}));
  EXPECT_EQ(second["query"].get<std::string>().find("octo"), std::string::npos);
  bool unresolvedBlocker = false;
  for (const auto& blocker : detail.readiness.blockers)
    unresolvedBlocker |= std::holds_alternative<ReviewBlockerCase::discussionsUnresolved>(blocker);
  EXPECT_TRUE(unresolvedBlocker);
}

TEST_F(GitHubReviewTest, SecondarySourcesThatFailAreLeftOut) {
  state["branchRules"]["octo/app"]["trunk"]["protection"] = "forbidden";
  state["checkRuns"][head] = "not a list";
  state.erase("statuses");
  serve();
  const auto detail = run(reviews->detail(7, project)).value();
  EXPECT_TRUE(detail.checks.empty());
  EXPECT_TRUE(detail.protection.isProtected);
  EXPECT_FALSE(detail.protection.isFullyVisible);
  EXPECT_EQ(providerFailureOf(run(reviews->detail(99, project))), CIProviderFailure{Failure::notFound{}});
}

TEST_F(GitHubReviewTest, CommitsFilesAndTheConversation) {
  const auto commits = run(reviews->commits(7, project)).value();
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0].title, "Fix it");
  EXPECT_EQ(commits[0].author, "dee");
  EXPECT_TRUE(commits[0].date);
  EXPECT_EQ(commits[1].author, "Dee D");

  const auto files = run(reviews->files(7, project)).value();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].patch, "@@ -1 +1 @@\n-a\n+b");
  EXPECT_EQ(files[1].change, ReviewFile::Change::renamed);
  EXPECT_EQ(files[1].previousPath, "src/old.c");

  const auto comments = run(reviews->comments(7, project)).value();
  std::vector<std::string> ids;
  for (const auto& comment : comments) ids.push_back(comment.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"issue-31", "line-41", "review-1", "review-2"}));
}

TEST_F(GitHubReviewTest, BranchesNamedWithPercentAndHashAreReached) {
  EXPECT_TRUE(run(reviews->branchExists("feat/50%#x", project)).value());
  EXPECT_FALSE(run(reviews->branchExists("feat/none", project)).value());
  const auto comparison = run(reviews->compare("trunk", "feat/50%#x", project)).value();
  EXPECT_EQ(comparison.aheadBy, 2);
  EXPECT_EQ(comparison.changedFiles, 1);
  const auto targets = this->targets();
  EXPECT_EQ(targets[0], "GET /api/repos/octo/app/branches/feat/50%25%23x");
  EXPECT_EQ(targets[2], "GET /api/repos/octo/app/compare/trunk...feat/50%25%23x");
  const auto labels = run(reviews->labels(project)).value();
  EXPECT_EQ(labels, (std::vector<ReviewLabel>{{"bug", "d73a4a"}, {"docs", std::nullopt}}));
}

TEST_F(GitHubReviewTest, CreateWarnsOfReviewersItCouldNotAsk) {
  const ReviewDraft draft{"feat/50%#x", "trunk", "New", "", true, {"nobody"}, {"bug"}};
  const auto created = run(reviews->create(draft, project)).value();
  EXPECT_EQ(created.summary.number, 9);
  EXPECT_TRUE(created.summary.isDraft);
  EXPECT_EQ(created.warnings, (std::vector<ReviewCreation::Warning>{
                                  ReviewCreationWarningCase::reviewersNotAssigned{{"nobody"}}}));
  EXPECT_EQ(bodyOf(logged()[0]),
            (qv::Json{{"title", "New"}, {"head", "feat/50%#x"}, {"base", "trunk"}, {"body", ""}, {"draft", true}}));
}

TEST_F(GitHubReviewTest, ALineCommentOnAMovedHeadPostsNothing) {
  EXPECT_EQ(providerFailureOf(run(reviews->commentOnLine(7, {"src/a.c", {}, {}, {}}, "x", head, project))),
            (CIProviderFailure{Failure::malformedResponse{"line without a number"}}));
  EXPECT_TRUE(logged().empty());

  const auto moved = run(reviews->commentOnLine(7, {"src/a.c", {}, 2, {}}, "Late", std::string(40, 'f'), project));
  ASSERT_FALSE(moved);
  EXPECT_TRUE(std::holds_alternative<ReviewChangedMeanwhile>(moved.error()));
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/repos/octo/app/pulls/7"}));

  EXPECT_EQ(providerFailureOf(run(reviews->commentOnLine(404, {"src/a.c", {}, {}, 1}, "x", head, project))),
            CIProviderFailure{Failure::notFound{}});
  EXPECT_TRUE(run(reviews->commentOnLine(7, {"src/a.c", {}, {}, 4}, "Now", head, project)));
  EXPECT_EQ(targets().back(), "POST /api/repos/octo/app/pulls/7/comments");
}

TEST_F(GitHubReviewTest, ActionsAndMergeWithTheHeadSHA) {
  const std::string stale(40, 'f');
  EXPECT_TRUE(run(reviews->approve(7, head, project)));
  EXPECT_TRUE(run(reviews->comment(7, "Thanks", project)));
  EXPECT_TRUE(run(reviews->commentOnLine(7, {"src/a.c", {}, {}, 4}, "Gone?", head, project)));
  EXPECT_TRUE(run(reviews->commentOnLine(7, {"src/a.c", {}, 2, {}}, "Old", head, project)));
  EXPECT_TRUE(run(reviews->reply(7, "41", "Because", project)));
  EXPECT_TRUE(run(reviews->edit(7, "Fix the crash now", "", project)));
  EXPECT_TRUE(run(reviews->setOpen(7, false, project)));
  EXPECT_TRUE(run(reviews->setOpen(7, true, project)));
  EXPECT_TRUE(run(reviews->requestReview(7, ReviewerState{"bob", ReviewDecision::pending, std::nullopt, std::nullopt}, project)));
  EXPECT_TRUE(run(reviews->updateBranch(7, head, project)));

  EXPECT_TRUE(run(reviews->setAutoMerge(7, true, ReviewMergeMethod::squash, head, project)));
  auto detail = run(reviews->detail(7, project)).value();
  EXPECT_EQ(detail.autoMerge, (ReviewAutoMerge{ReviewMergeMethod::squash, "ann"}));
  const auto stalled = run(reviews->setAutoMerge(7, true, std::nullopt, stale, project));
  EXPECT_EQ(providerFailureOf(stalled), (CIProviderFailure{Failure::providerFailure{200, "Head sha didn't match"}}));
  EXPECT_TRUE(run(reviews->setAutoMerge(7, false, std::nullopt, head, project)));
  EXPECT_FALSE(run(reviews->detail(7, project)).value().autoMerge);

  EXPECT_EQ(providerFailureOf(run(reviews->merge(7, stale, ReviewMergeMethod::rebase, project))),
            (CIProviderFailure{
                Failure::providerFailure{409, "Head branch was modified. Review and try the merge again."}}));
  EXPECT_TRUE(run(reviews->merge(7, head, ReviewMergeMethod::rebase, project)));

  std::vector<qv::Json> bodies;
  for (const auto& request : logged())
    if (request["method"] != "GET" && request["target"] != "/api/graphql") bodies.push_back(bodyOf(request));
  EXPECT_EQ(bodies[0], (qv::Json{{"commit_id", head}, {"event", "APPROVE"}}));
  EXPECT_EQ(bodies[2], (qv::Json{{"body", "Gone?"}, {"commit_id", head}, {"path", "src/a.c"}, {"line", 4}, {"side", "RIGHT"}}));
  EXPECT_EQ(bodies[3]["side"], "LEFT");
  EXPECT_EQ(bodies.back(), (qv::Json{{"sha", head}, {"merge_method", "rebase"}}));
  const auto merged = run(reviews->detail(7, project)).value();
  EXPECT_EQ(merged.summary.state, ReviewState::merged);

  // Without the pull request's node id there is nothing to name in the mutation.
  state["pulls"]["octo/app"][1].erase("node_id");
  serve();
  standIn.clearRequests();
  EXPECT_EQ(providerFailureOf(run(reviews->setAutoMerge(8, true, std::nullopt, head, project))),
            (CIProviderFailure{Failure::malformedResponse{"pull without node_id"}}));
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/repos/octo/app/pulls/8"}));
}

}  // namespace
}  // namespace qv::cicd
