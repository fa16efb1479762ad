// The GitHub pull-request provider's reads: repositories, lists, searches and the detail of one pull request.
#include "CICDKit/github/GitHubReviewProvider.h"

#include "CICDKit/github/GitHubReviewMapping.h"
#include "CICDKit/reviews/MergeReadinessRules.h"
#include "core/Text.h"

namespace qv::cicd::github {

namespace {

using domain::CIProviderFailure;
namespace Failure = domain::CIProviderFailureCase;

std::optional<std::int64_t> nextPageOf(const HeaderMap& headers) {
  return nextPageFromLink(headerValue("link", headers));
}

}  // namespace

GitHubReviewProvider::GitHubReviewProvider(domain::CIAccount account, std::shared_ptr<ProviderHTTPClient> client)
    : account_(std::move(account)), client_(std::move(client)) {}

std::shared_ptr<CodeReviewProvider> makeGitHubReviewProvider(domain::CIAccount account,
                                                             std::shared_ptr<ProviderHTTPClient> client) {
  return std::make_shared<GitHubReviewProvider>(std::move(account), std::move(client));
}

QueryItems hundredPerPage() { return {{"per_page", "100"}}; }

std::string repositoryPrefix(const ReviewProject& project) { return "repos/" + encodedPathPieces(project.id) + "/"; }

std::string branchInPath(std::string_view branch) { return encodedPathPieces(branch); }

domain::Url gitHubGraphQLEndpoint(const domain::Url& apiRoot) {
  std::string path = apiRoot.rawPath();
  while (path.ends_with('/')) path.pop_back();
  if (path.ends_with("/api/v3")) path.resize(path.size() - std::string_view("/v3").size());
  domain::Url endpoint = apiRoot;
  endpoint.setRawPath(path + "/graphql");
  return endpoint;
}

// The path must name exactly an owner and a repository; the token's scopes come from the same answer.
ReviewResult<ReviewProject> GitHubReviewProvider::project(RemoteRepositoryAddress address) {
  const auto ownerAndName = address.ownerAndName();
  if (!ownerAndName) co_return std::unexpected(CIProviderFailure{Failure::notFound{}});
  // The names come from a remote's address: encoded, a "%", "?" or "#" in them stays part of the name.
  const auto path = "repos/" + encodedSegment(ownerAndName->first) + "/" + encodedSegment(ownerAndName->second);
  QV_CO_TRY(auto answer, co_await client_->get(path, {}, {}, false));
  QV_CO_TRY(auto repository, decodeGitHubReview<GHReviewRepository>(answer.body));
  co_return makeReviewProject(repository, headerValue("x-oauth-scopes", answer.headers), account_);
}

ReviewResult<ReviewPage> GitHubReviewProvider::listPulls(std::string state, std::int64_t pageSize, std::int64_t page,
                                                         const ReviewProject& project) {
  QueryItems query{{"state", std::move(state)},
                   {"sort", "updated"},
                   {"direction", "desc"},
                   {"per_page", std::to_string(pageSize)},
                   {"page", std::to_string(page)}};
  QV_CO_TRY(auto answer, co_await client_->get(repositoryPrefix(project) + "pulls", std::move(query), {}, true));
  QV_CO_TRY(auto pulls, decodeGitHubReview<std::vector<GHPull>>(answer.body));
  ReviewPage result;
  for (const auto& pull : pulls) result.reviews.push_back(pullSummary(pull));
  result.nextPage = nextPageOf(answer.headers);
  co_return result;
}

ReviewResult<ReviewPage> GitHubReviewProvider::searchPulls(std::string query, ReviewFilter filter, std::int64_t page,
                                                           const ReviewProject& project) {
  QueryItems items{{"q", searchQuery(query, filter, account_.login, project)},
                   {"sort", "updated"},
                   {"order", "desc"},
                   {"per_page", "50"},
                   {"page", std::to_string(page)}};
  QV_CO_TRY(auto answer, co_await client_->get("search/issues", std::move(items), {}, true));
  QV_CO_TRY(auto found, decodeGitHubReview<GHSearchIssues>(answer.body));
  ReviewPage result;
  for (const auto& item : found.items) result.reviews.push_back(searchItemSummary(item));
  result.nextPage = nextPageOf(answer.headers);
  co_return result;
}

// A query searches; mine and awaitingMyReview filter open pull requests here, at most five pages a call.
ReviewResult<ReviewPage> GitHubReviewProvider::reviews(ReviewFilter filter, std::string query, std::int64_t page,
                                                       ReviewProject project) {
  if (auto search = qv::text::trimSpacesAndNewlines(query); !search.empty())
    co_return co_await searchPulls(std::move(search), filter, page, project);
  if (filter == ReviewFilter::open || filter == ReviewFilter::closed)
    co_return co_await listPulls(filter == ReviewFilter::open ? "open" : "closed", 50, page, project);

  // GitHub cannot list by author or requested reviewer: keep the viewer's rows of up to five pages.
  ReviewPage collected;
  for (int fetched = 1;; ++fetched) {
    QV_CO_TRY(auto onePage, co_await listPulls("open", 100, page, project));
    for (auto& summary : filterForViewer(std::move(onePage.reviews), filter, account_.login))
      collected.reviews.push_back(std::move(summary));
    collected.nextPage = onePage.nextPage;
    if (!onePage.nextPage || !collected.reviews.empty() || fetched >= 5) co_return collected;
    page = *onePage.nextPage;
  }
}

ReviewResult<std::vector<ReviewSummary>> GitHubReviewProvider::openReviews(std::string sourceBranch,
                                                                           ReviewProject project) {
  std::string owner = project.fullName;
  while (owner.starts_with('/')) owner.erase(0, 1);
  if (const auto slash = owner.find('/'); slash != std::string::npos) owner.resize(slash);
  QueryItems query{{"state", "open"}, {"head", owner + ":" + sourceBranch}};
  QV_CO_TRY(auto answer, co_await client_->get(repositoryPrefix(project) + "pulls", std::move(query), {}, false));
  QV_CO_TRY(auto pulls, decodeGitHubReview<std::vector<GHPull>>(answer.body));
  std::vector<ReviewSummary> summaries;
  for (const auto& pull : pulls) summaries.push_back(pullSummary(pull));
  co_return summaries;
}

// Fails only when the pull request or its reviews cannot be read.
ReviewResult<ReviewDetail> GitHubReviewProvider::detail(std::int64_t number, ReviewProject project) {
  const auto pullPath = repositoryPrefix(project) + "pulls/" + std::to_string(number);
  QV_CO_TRY(auto pullAnswer, co_await client_->get(pullPath, {}, {}, true));
  QV_CO_TRY(auto pull, decodeGitHubReview<GHPull>(pullAnswer.body));
  QV_CO_TRY(auto reviewsAnswer, co_await client_->get(pullPath + "/reviews", hundredPerPage(), {}, true));
  QV_CO_TRY(auto reviews, decodeGitHubReview<std::vector<GHReview>>(reviewsAnswer.body));

  // The head commit's results are secondary: a source that cannot be read counts as empty.
  const auto commitPath = repositoryPrefix(project) + "commits/" + encodedSegment(pull.head.sha);
  std::vector<GHCheckRun> checkRuns;
  if (auto read = co_await client_->get(commitPath + "/check-runs", hundredPerPage(), {}, true))
    if (auto decoded = decodeGitHubReview<GHCheckRuns>(read->body)) checkRuns = std::move(decoded->checkRuns);
  std::vector<GHStatus> statuses;
  if (auto read = co_await client_->get(commitPath + "/status", {}, {}, true))
    if (auto decoded = decodeGitHubReview<GHCombinedStatus>(read->body)) statuses = std::move(decoded->statuses);
  std::vector<GHActionRun> workflowRuns;
  QueryItems runQuery{{"head_sha", pull.head.sha}, {"per_page", "50"}};
  if (auto read = co_await client_->get(repositoryPrefix(project) + "actions/runs", std::move(runQuery), {}, true))
    if (auto decoded = decodeGitHubReview<GHActionRuns>(read->body)) workflowRuns = std::move(decoded->workflowRuns);

  const auto rules = co_await protection(pull.base.ref, project);
  std::optional<std::int64_t> unresolved;
  if (pull.mergeableState == "blocked" && rules.requiresConversationResolution)
    unresolved = co_await reviewThreads(number, project);
  const auto checks = buildChecks(checkRuns, statuses, workflowRuns, rules.requiredChecks, project);
  co_return makeReviewDetail(pull, reviews, checks, rules, unresolved, project);
}

ReviewDetail makeReviewDetail(const GHPull& pull, const std::vector<GHReview>& reviews,
                              const std::vector<ReviewCheck>& checks, const ReviewProtection& protection,
                              std::optional<std::int64_t> unresolvedThreads, const ReviewProject& project) {
  ReviewDetail detail;
  detail.summary = pullSummary(pull);
  detail.reviewers = reviewerStates(reviews, detail.summary.requestedReviewers, detail.summary.author);
  detail.approvals.required = protection.requiredApprovals;
  for (const auto& reviewer : detail.reviewers)
    if (reviewer.decision == ReviewDecision::approved) detail.approvals.approvedBy.push_back(reviewer.login);
  detail.checks = checks;
  detail.protection = protection;

  GitHubReadiness::Facts facts;
  facts.state = detail.summary.state;
  facts.isDraft = detail.summary.isDraft;
  facts.mergeable = pull.mergeable;
  facts.mergeableState = pull.mergeableState;
  facts.checks = checks;
  facts.protection = protection;
  facts.approvals = detail.approvals;
  facts.reviewers = detail.reviewers;
  facts.repositoryAccess = project.access.repository;
  facts.unresolvedDiscussions = unresolvedThreads;
  detail.readiness = GitHubReadiness::evaluate(facts);

  detail.body = pull.body.value_or("");
  detail.headSHA = pull.head.sha;
  detail.commitCount = pull.commits;
  detail.changedFiles = pull.changedFiles;
  detail.additions = pull.additions;
  detail.deletions = pull.deletions;
  detail.providerMergeStatus = pull.mergeableState.value_or("unknown");
  if (pull.autoMerge) {
    ReviewAutoMerge autoMerge;
    if (pull.autoMerge->mergeMethod) autoMerge.method = qv::fromRaw<ReviewMergeMethod>(*pull.autoMerge->mergeMethod);
    if (pull.autoMerge->enabledBy) autoMerge.enabledBy = pull.autoMerge->enabledBy->login;
    detail.autoMerge = autoMerge;
  }
  return detail;
}

}  // namespace qv::cicd::github
