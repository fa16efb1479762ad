// The GitLab merge-request provider over the real transport against the stand-in's GitLab personality,
// played from golden/reviews/gitlab-state.json.
#include <gtest/gtest.h>

#include <fstream>

#include "CICDKit/reviews/CodeReviewProvider.h"
#include "CICDKit/reviews/ReviewFailureOf.h"
#include "CICDKit/PersonalityTest.h"

namespace qv::cicd {
namespace {

namespace Failure = domain::CIProviderFailureCase;
using domain::CIProviderFailure;
using domain::CIStatus;

class GitLabReviewTest : public PersonalityTest {
 protected:
  GitLabReviewTest() : PersonalityTest("gitlab", domain::CIProviderKind::gitlabCI, "/api/v4", "glpat-write") {}

  void SetUp() override {
    PersonalityTest::SetUp();
    std::ifstream in(goldenFolder("reviews") / "gitlab-state.json");
    state = qv::parseJson(std::string(std::istreambuf_iterator<char>(in), {})).value();
    serve();
    reviews = makeReviews();
    standIn.clearRequests();
  }

  std::shared_ptr<CodeReviewProvider> makeReviews() {
    auto tokens = std::make_shared<InMemoryTokenStore>(
        std::unordered_map<domain::CIAccountID, std::string>{{accountID, "glpat-write"}});
    const domain::CIAccount account{accountID, domain::CIProviderKind::gitlabCI,
                                    domain::Url::parse(standIn.url("/api/v4")).value(), "ann", "", {}};
    return NetworkProviderFactory(transport, tokens, [] { return qv::timestampFromMicroseconds(0); },
                                  pipelineProviders())
        .makeReviewProvider(account);
  }

  ReviewProject app() {
    return run(reviews->project(*RemoteRepositoryAddress::parse("git@gitlab.example:group/sub/app.git"))).value();
  }


  std::shared_ptr<CodeReviewProvider> reviews;
};

TEST_F(GitLabReviewTest, ProjectLookupWithTheTokensScopes) {
  const auto project = app();
  EXPECT_EQ(project.host, ReviewHost::gitlab);
  EXPECT_EQ(project.id, "3");
  EXPECT_EQ(project.fullName, "group/sub/app");
  EXPECT_EQ(project.defaultBranch, "develop");
  EXPECT_EQ(project.webURL->text(), "https://gitlab.example/group/sub/app");
  EXPECT_EQ(project.access, (ReviewAccess{ReviewAccess::Level::write, std::vector<std::string>{"api", "read_user"}, true}));
  EXPECT_TRUE(project.requiresPassingPipeline);
  EXPECT_TRUE(project.requiresResolvedDiscussions);
  const auto requests = logged();
  EXPECT_EQ(requests[0]["target"], "/api/v4/projects/group%2Fsub%2Fapp");
  EXPECT_EQ(requests[0]["headers"]["PRIVATE-TOKEN"], "glpat-write");
  EXPECT_EQ(requests[1]["target"], "/api/v4/personal_access_tokens/self");

  EXPECT_EQ(providerFailureOf(run(reviews->project(*RemoteRepositoryAddress::parse("https://h.example/group/other")))),
            CIProviderFailure{Failure::notFound{}});
  // The token check failing leaves the scopes unknown, not the project.
  state.erase("tokenScopes");
  serve();
  EXPECT_EQ(app().access, (ReviewAccess{ReviewAccess::Level::write, std::nullopt, std::nullopt}));
}

TEST_F(GitLabReviewTest, ListsPageBySearchAndFilter) {
  const auto project = app();
  std::vector<std::optional<std::int64_t>> nextPages;
  std::size_t listed = 0;
  for (std::int64_t page = 1; page <= 3; ++page) {
    const auto onePage = run(reviews->reviews(ReviewFilter::open, "", page, project)).value();
    listed += onePage.reviews.size();
    nextPages.push_back(onePage.nextPage);
  }
  EXPECT_EQ(listed, 120u);
  EXPECT_EQ(nextPages, (std::vector<std::optional<std::int64_t>>{2, 3, std::nullopt}));

  standIn.clearRequests();
  const auto found = run(reviews->reviews(ReviewFilter::mine, "  speed up \n", 1, project)).value();
  ASSERT_EQ(found.reviews.size(), 1u);
  EXPECT_EQ(found.reviews[0].number, 5);
  EXPECT_EQ(found.reviews[0].requestedReviewers, (std::vector<std::string>{"bo", "cy"}));
  EXPECT_EQ(found.reviews[0].labels, (std::vector<ReviewLabel>{{"ci", std::nullopt}, {"speed", std::nullopt}}));
  EXPECT_EQ(targets().at(0),
            "GET /api/v4/projects/3/merge_requests?order_by=updated_at&sort=desc&per_page=50&search=speed%20up"
            "&state=opened&author_username=ann&page=1");

  const auto closed = run(reviews->reviews(ReviewFilter::closed, "", 1, project)).value();
  std::vector<ReviewState> states;
  for (const auto& review : closed.reviews) states.push_back(review.state);
  EXPECT_EQ(states, (std::vector<ReviewState>{ReviewState::merged, ReviewState::closed}));

  const auto fromBranch = run(reviews->openReviews("feature/100%#fast", project)).value();
  ASSERT_EQ(fromBranch.size(), 1u);
  EXPECT_EQ(fromBranch[0].number, 5);
}

TEST_F(GitLabReviewTest, ClosedListsReadAtMostFivePagesPerCall) {
  auto& requests = state["mergeRequests"]["3"];
  const auto open = requests.at(0);
  for (int extra = 0; extra < 200; ++extra) requests.insert(requests.begin(), open);
  serve();
  const auto project = app();
  standIn.clearRequests();
  const auto first = run(reviews->reviews(ReviewFilter::closed, "", 1, project)).value();
  EXPECT_TRUE(first.reviews.empty());
  EXPECT_EQ(first.nextPage, 6);
  EXPECT_EQ(targets().size(), 5u);
  const auto rest = run(reviews->reviews(ReviewFilter::closed, "", *first.nextPage, project)).value();
  EXPECT_EQ(rest.reviews.size(), 2u);
  EXPECT_EQ(rest.nextPage, std::nullopt);
}

TEST_F(GitLabReviewTest, DetailWithChecksProtectionAndReadiness) {
  const auto detail = run(reviews->detail(5, app())).value();
  namespace Case = ReviewBlockerCase;
  EXPECT_EQ(detail.body, "Caches the toolchain.");
  EXPECT_EQ(detail.headSHA, std::string(39, '0') + "5");
  EXPECT_EQ(detail.changedFiles, 1000);
  EXPECT_EQ(detail.providerMergeStatus, "ci_still_running");
  EXPECT_EQ(detail.reviewers, (std::vector<ReviewerState>{{"bo", ReviewDecision::changesRequested, {}, 8},
                                                          {"cy", ReviewDecision::approved, {}, 9}}));
  EXPECT_EQ(detail.approvals, (ReviewApprovals{2, {"cy"}}));
  std::vector<std::string> names;
  for (const auto& check : detail.checks) names.push_back(check.name);
  EXPECT_EQ(names, (std::vector<std::string>{"unit", "e2e", "lint"}));
  EXPECT_EQ(detail.checks[0].status, CIStatus::failed);
  EXPECT_TRUE(detail.checks[0].isRequired);
  EXPECT_EQ(detail.checks[0].run->job->rawValue, "41");
  EXPECT_FALSE(detail.checks[1].detailsURL);
  EXPECT_TRUE(detail.checks[2].allowsFailure);
  EXPECT_FALSE(detail.checks[2].isRequired);
  EXPECT_TRUE(detail.protection.isProtected);
  EXPECT_EQ(detail.protection.requiredChecks, (std::vector<std::string>{"unit", "e2e"}));
  EXPECT_TRUE(detail.protection.isFullyVisible);
  EXPECT_EQ(detail.readiness,
            (ReviewReadiness{ReviewReadiness::Verdict::blocked,
                             {Case::checksFailing{{"unit"}}, Case::checksPending{{"e2e"}}, Case::approvalsMissing{2, 1},
                              Case::changesRequested{{"bo"}}, Case::discussionsUnresolved{}},
                             {Case::checksFailing{{"lint"}}}}));
  EXPECT_FALSE(detail.autoMerge);

  // Without an approvals answer there is no count, and the rules are not all seen.
  const auto plain = run(reviews->detail(7, app())).value();
  EXPECT_FALSE(plain.protection.isFullyVisible);
  EXPECT_EQ(plain.approvals.required, std::nullopt);
  EXPECT_TRUE(plain.checks.empty());
  EXPECT_EQ(providerFailureOf(run(reviews->detail(999, app()))), CIProviderFailure{Failure::notFound{}});
}

TEST_F(GitLabReviewTest, CommitsFilesCommentsAndComparisons) {
  const auto project = app();
  const auto commits = run(reviews->commits(5, project)).value();
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0].title, "Start");
  EXPECT_EQ(commits[1].title, "Fix login");
  EXPECT_EQ(commits[1].message, "Fix login\n\nDetails");

  const auto files = run(reviews->files(5, project)).value();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].change, ReviewFile::Change::renamed);
  EXPECT_EQ(files[0].previousPath, "old.c");
  EXPECT_EQ(files[0].additions, 2);
  EXPECT_EQ(files[0].deletions, 1);
  EXPECT_EQ(files[1].change, ReviewFile::Change::added);
  EXPECT_FALSE(files[1].patch || files[1].additions);

  const auto comments = run(reviews->comments(5, project)).value();
  ASSERT_EQ(comments.size(), 3u);
  EXPECT_EQ(comments[0].threadID, std::nullopt);
  EXPECT_EQ(comments[1].id, "note-3");
  EXPECT_EQ(comments[1].kind, (ReviewComment::Kind{ReviewCommentKindCase::inline_{"new.c", 4}}));
  EXPECT_FALSE(comments[1].isReply);
  EXPECT_EQ(comments[2].kind, ReviewComment::Kind{ReviewCommentKindCase::general{}});
  EXPECT_TRUE(comments[2].isReply);
  EXPECT_EQ(comments[2].threadID, "d2");

  const auto comparison = run(reviews->compare("main", "feature/100%#fast", project)).value();
  EXPECT_EQ(comparison.aheadBy, 2);
  EXPECT_EQ(comparison.changedFiles, 2);
  EXPECT_EQ(comparison.commits.at(0).title, "First");
  EXPECT_TRUE(run(reviews->branchExists("feature/100%#fast", project)).value());
  EXPECT_FALSE(run(reviews->branchExists("gone", project)).value());
  EXPECT_EQ(run(reviews->branches(project)).value(), (std::vector<std::string>{"main", "feature/100%#fast"}));
  EXPECT_EQ(run(reviews->labels(project)).value(),
            (std::vector<ReviewLabel>{{"ci", "0e8a16"}, {"speed", std::nullopt}}));
  const auto sent = targets();
  EXPECT_NE(std::find(sent.begin(), sent.end(), "GET /api/v4/projects/3/repository/branches/feature%2F100%25%23fast"),
            sent.end());
}

TEST_F(GitLabReviewTest, CreateWithLabelsAndReviewersWarnsOfUnknownOnes) {
  ReviewDraft draft{"feature/x", "main", "Add x", "Body", true, {"bo", "zed", "noid"}, {"ci", "speed"}};
  const auto created = run(reviews->create(draft, app()));
  ASSERT_TRUE(created) << targets().back() << " " << providerFailureOf(created).index();
  const auto& creation = *created;
  EXPECT_EQ(creation.summary.title, "Draft: Add x");
  EXPECT_EQ(creation.summary.requestedReviewers, (std::vector<std::string>{"bo"}));
  EXPECT_EQ(creation.warnings, (std::vector<ReviewCreation::Warning>{
                                   ReviewCreationWarningCase::reviewersNotAssigned{{"zed", "noid"}}}));
  const auto request = logged().back();
  EXPECT_EQ(request["target"], "/api/v4/projects/3/merge_requests");
  const auto body = bodyOf(request);
  EXPECT_EQ(body["labels"], "ci,speed");
  EXPECT_EQ(body["reviewer_ids"], qv::Json::array({8}));
}

TEST_F(GitLabReviewTest, ChangesGoWithTheHeadTheCallerSaw) {
  const auto project = app();
  const std::string head = std::string(39, '0') + "5";
  const std::string stale(40, '9');
  EXPECT_EQ(providerFailureOf(run(reviews->approve(5, stale, project))),
            (CIProviderFailure{Failure::providerFailure{409, "SHA does not match HEAD of source branch"}}));
  EXPECT_TRUE(run(reviews->approve(5, head, project)));
  EXPECT_EQ(run(reviews->detail(5, project)).value().approvals.approvedBy, (std::vector<std::string>{"cy", "ann"}));

  EXPECT_EQ(providerFailureOf(run(reviews->commentOnLine(1, {"new.c", {}, {}, 2}, "Nice", head, project))),
            (CIProviderFailure{Failure::malformedResponse{"merge request without diff_refs"}}));
  // A line comment against a moved head sends nothing.
  standIn.clearRequests();
  const auto moved = run(reviews->commentOnLine(5, {"new.c", {}, {}, 2}, "Nice", stale, project));
  ASSERT_FALSE(moved);
  EXPECT_TRUE(std::holds_alternative<ReviewChangedMeanwhile>(moved.error()));
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v4/projects/3/merge_requests/5"}));
  EXPECT_TRUE(run(reviews->commentOnLine(5, {"new.c", {}, {}, 2}, "Nice", head, project)));
  const auto position = bodyOf(logged().back())["position"];
  EXPECT_EQ(position["old_path"], "new.c");
  EXPECT_EQ(position["new_line"], 2);
  EXPECT_FALSE(position.contains("old_line"));

  EXPECT_TRUE(run(reviews->comment(5, "General", project)));
  EXPECT_TRUE(run(reviews->reply(5, "d2", "Answer", project)));
  EXPECT_EQ(run(reviews->comments(5, project)).value().back().body, "Answer");
  EXPECT_TRUE(run(reviews->edit(5, "New title", "New body", project)));
  EXPECT_TRUE(run(reviews->setOpen(5, false, project)));
  EXPECT_EQ(run(reviews->detail(5, project)).value().summary.state, ReviewState::closed);
  EXPECT_TRUE(run(reviews->setOpen(5, true, project)));
  const auto reopened = run(reviews->detail(5, project)).value();
  EXPECT_EQ(reopened.summary.title, "New title");
  EXPECT_EQ(reopened.summary.state, ReviewState::open);

  EXPECT_TRUE(run(reviews->requestReview(5, reopened.reviewers[0], project)));
  EXPECT_EQ(bodyOf(logged().back())["variables"]["userId"], "gid://gitlab/User/8");
  EXPECT_EQ(providerFailureOf(run(reviews->requestReview(5, {"nobody", ReviewDecision::pending, {}, {}}, project))),
            (CIProviderFailure{Failure::malformedResponse{"reviewer nobody without id"}}));
  EXPECT_TRUE(run(reviews->updateBranch(5, head, project)));

  EXPECT_TRUE(run(reviews->setAutoMerge(5, true, ReviewMergeMethod::squash, head, project)));
  EXPECT_EQ(run(reviews->detail(5, project)).value().autoMerge,
            (ReviewAutoMerge{ReviewMergeMethod::squash, std::string("ann")}));
  state["noCancelAutoMerge"] = true;
  serve();
  EXPECT_TRUE(run(reviews->setAutoMerge(5, false, std::nullopt, head, project)));
  EXPECT_EQ(targets().back(), "POST /api/v4/projects/3/merge_requests/5/cancel_merge_when_pipeline_succeeds");

  EXPECT_EQ(providerFailureOf(run(reviews->merge(5, stale, ReviewMergeMethod::rebase, project))),
            (CIProviderFailure{Failure::providerFailure{409, "SHA does not match HEAD of source branch"}}));
  EXPECT_TRUE(run(reviews->merge(5, head, ReviewMergeMethod::rebase, project)));
  EXPECT_EQ(bodyOf(logged().back()), (qv::Json{{"sha", head}}));
  EXPECT_EQ(run(reviews->detail(5, project)).value().readiness.verdict, ReviewReadiness::Verdict::notOpen);
}

}  // namespace
}  // namespace qv::cicd
