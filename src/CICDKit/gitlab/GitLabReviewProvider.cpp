// The GitLab merge-request provider's reads: projects, lists, commits and the detail.
#include "CICDKit/gitlab/GitLabReviewProvider.h"

#include <algorithm>

#include "CICDKit/reviews/WholeNumber.h"
#include "core/Text.h"

namespace qv::cicd::gitlab {

namespace {

std::optional<std::int64_t> nextPageOf(const std::optional<std::string>& header) {
  return header ? wholeNumber(*header) : std::nullopt;
}

ReviewAccess accessOf(const GLReviewProject& project, const std::optional<std::vector<std::string>>& scopes) {
  ReviewAccess access;
  if (project.permissions) {
    std::optional<std::int64_t> highest;
    for (const auto& level : {project.permissions->projectAccess, project.permissions->groupAccess})
      if (level && level->accessLevel) highest = std::max(highest.value_or(*level->accessLevel), *level->accessLevel);
    access.repository = highest.value_or(0) >= 30 ? ReviewAccess::Level::write : ReviewAccess::Level::read;
  }
  access.tokenScopes = scopes;
  if (scopes) access.tokenCanWrite = std::find(scopes->begin(), scopes->end(), "api") != scopes->end();
  return access;
}

}  // namespace

GitLabReviewProvider::GitLabReviewProvider(domain::CIAccount account, std::shared_ptr<ProviderHTTPClient> client)
    : account_(std::move(account)), client_(std::move(client)) {}

std::string reviewProjectPrefix(const ReviewProject& project) { return "projects/" + project.id + "/"; }

std::string mergeRequestPath(const ReviewProject& project, std::int64_t number, std::string_view rest) {
  return reviewProjectPrefix(project) + "merge_requests/" + std::to_string(number) + std::string(rest);
}

std::shared_ptr<CodeReviewProvider> makeGitLabReviewProvider(domain::CIAccount account,
                                                             std::shared_ptr<ProviderHTTPClient> client) {
  return std::make_shared<GitLabReviewProvider>(std::move(account), std::move(client));
}

// The whole path, subgroups included, names the project; the token's scopes are asked afterwards and left
// unknown when that fails.
ReviewResult<ReviewProject> GitLabReviewProvider::project(RemoteRepositoryAddress address) {
  QV_CO_TRY(auto answer, co_await client_->get("projects/" + encodedSegment(address.path()), {}, {}, false));
  QV_CO_TRY(auto found, decodeGitLabReview<GLReviewProject>(answer.body));
  std::optional<std::vector<std::string>> scopes;
  // Without the token's scopes the project still answers; whether it may write stays unknown.
  if (auto token = co_await client_->get("personal_access_tokens/self", {}, {}, false))
    if (auto self = decodeGitLabReview<GLTokenSelf>(token->body)) scopes = self->scopes;
  ReviewProject project;
  project.accountID = account_.id;
  project.host = ReviewHost::gitlab;
  project.id = std::to_string(found.id);
  project.fullName = found.pathWithNamespace;
  project.defaultBranch = found.defaultBranch.value_or("main");
  project.webURL = httpsURL(found.webURL);
  project.access = accessOf(found, scopes);
  project.requiresPassingPipeline = found.onlyAllowMergeIfPipelineSucceeds.value_or(false);
  project.requiresResolvedDiscussions = found.onlyAllowMergeIfAllDiscussionsAreResolved.value_or(false);
  co_return project;
}

ReviewResult<ReviewPage> GitLabReviewProvider::fetchPage(QueryItems query, std::int64_t page,
                                                         const ReviewProject& project) {
  query.emplace_back("page", std::to_string(page));
  QV_CO_TRY(auto answer, co_await client_->get(reviewProjectPrefix(project) + "merge_requests", std::move(query), {}, true));
  QV_CO_TRY(auto requests, decodeGitLabReview<std::vector<GLMergeRequest>>(answer.body));
  ReviewPage result;
  for (const auto& request : requests) result.reviews.push_back(makeReviewSummary(request));
  result.nextPage = nextPageOf(headerValue("x-next-page", answer.headers));
  co_return result;
}

// Closed lists keep closed and merged requests and read at most five pages per call.
ReviewResult<ReviewPage> GitLabReviewProvider::reviews(ReviewFilter filter, std::string query, std::int64_t page,
                                                       ReviewProject project) {
  QueryItems items{{"order_by", "updated_at"}, {"sort", "desc"}, {"per_page", "50"}};
  if (auto search = qv::text::trimSpacesAndNewlines(query); !search.empty()) items.emplace_back("search", search);
  switch (filter) {
    case ReviewFilter::mine:
      items.emplace_back("state", "opened");
      items.emplace_back("author_username", account_.login);
      break;
    case ReviewFilter::awaitingMyReview:
      items.emplace_back("state", "opened");
      items.emplace_back("reviewer_username", account_.login);
      break;
    case ReviewFilter::open:
      items.emplace_back("state", "opened");
      break;
    case ReviewFilter::closed:
      items.emplace_back("state", "all");
      break;
  }
  if (filter != ReviewFilter::closed) co_return co_await fetchPage(std::move(items), page, project);

  // GitLab has no filter for "closed or merged": keep those of up to five pages.
  ReviewPage collected;
  for (int fetched = 1;; ++fetched) {
    QV_CO_TRY(auto onePage, co_await fetchPage(items, page, project));
    for (auto& review : onePage.reviews)
      if (review.state == ReviewState::closed || review.state == ReviewState::merged)
        collected.reviews.push_back(std::move(review));
    collected.nextPage = onePage.nextPage;
    if (!onePage.nextPage || !collected.reviews.empty() || fetched >= 5) co_return collected;
    page = *onePage.nextPage;
  }
}

ReviewResult<std::vector<ReviewSummary>> GitLabReviewProvider::openReviews(std::string sourceBranch,
                                                                           ReviewProject project) {
  QueryItems query{{"state", "opened"}, {"source_branch", std::move(sourceBranch)}};
  QV_CO_TRY(auto answer, co_await client_->get(reviewProjectPrefix(project) + "merge_requests", std::move(query), {}, false));
  QV_CO_TRY(auto requests, decodeGitLabReview<std::vector<GLMergeRequest>>(answer.body));
  std::vector<ReviewSummary> summaries;
  for (const auto& request : requests) summaries.push_back(makeReviewSummary(request));
  co_return summaries;
}

// One page of 100, oldest first.
ReviewResult<std::vector<ReviewCommit>> GitLabReviewProvider::commits(std::int64_t number, ReviewProject project) {
  QueryItems query{{"per_page", "100"}};
  QV_CO_TRY(auto answer, co_await client_->get(mergeRequestPath(project, number, "/commits"), std::move(query), {}, true));
  QV_CO_TRY(auto found, decodeGitLabReview<std::vector<GLCommit>>(answer.body));
  std::vector<ReviewCommit> commits;
  // GitLab lists the newest first.
  for (auto commit = found.rbegin(); commit != found.rend(); ++commit) commits.push_back(makeReviewCommit(*commit));
  co_return commits;
}

// Fails only when the merge request itself cannot be read.
ReviewResult<ReviewDetail> GitLabReviewProvider::detail(std::int64_t number, ReviewProject project) {
  QV_CO_TRY(auto answer, co_await client_->get(mergeRequestPath(project, number), {}, {}, true));
  QV_CO_TRY(auto request, decodeGitLabReview<GLMergeRequest>(answer.body));
  // Everything after the merge request itself is secondary: a failure leaves its part unknown.
  std::optional<GLApprovals> approvals;
  if (auto read = co_await client_->get(mergeRequestPath(project, number, "/approvals"), {}, {}, true))
    if (auto decoded = decodeGitLabReview<GLApprovals>(read->body)) approvals = std::move(*decoded);
  std::optional<std::vector<GLReviewer>> reviewers;
  if (auto read = co_await client_->get(mergeRequestPath(project, number, "/reviewers"), {}, {}, true))
    if (auto decoded = decodeGitLabReview<std::vector<GLReviewer>>(read->body)) reviewers = std::move(*decoded);
  std::vector<GLJob> jobs;
  if (request.headPipeline) {
    const auto path = reviewProjectPrefix(project) + "pipelines/" + std::to_string(request.headPipeline->id) + "/jobs";
    QueryItems query{{"per_page", "100"}};
    if (auto read = co_await client_->get(path, std::move(query), {}, true))
      if (auto decoded = decodeGitLabReview<std::vector<GLJob>>(read->body)) jobs = std::move(*decoded);
  }
  const auto protectedBranch =
      co_await client_->get(reviewProjectPrefix(project) + "protected_branches/" + encodedSegment(request.targetBranch), {}, {}, true);
  co_return makeReviewDetail(request, approvals, reviewers, jobs, protectedBranch.has_value(), project);
}

}  // namespace qv::cicd::gitlab
