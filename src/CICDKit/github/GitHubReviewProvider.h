// The pull-request provider of one GitHub account, over GitHub's REST API and, for review threads and
// automatic merging, its GraphQL API.
#pragma once

#include <memory>

#include "CICDKit/ProviderHTTPClient.h"
#include "CICDKit/github/GitHubReviewPayloads.h"
#include "CICDKit/reviews/CodeReviewProvider.h"

namespace qv::cicd::github {

// Holds no state of its own: whatever is cached lives in the client, which no one else uses.
class GitHubReviewProvider final : public CodeReviewProvider {
 public:
  // The client carries the account's token as a bearer token and GitHub's common headers.
  GitHubReviewProvider(domain::CIAccount account, std::shared_ptr<ProviderHTTPClient> client);

  const domain::CIAccount& account() const override { return account_; }
  ReviewHost host() const override { return ReviewHost::github; }

  // The path must name exactly an owner and a repository; the token's scopes come from the same answer.
  ReviewResult<ReviewProject> project(RemoteRepositoryAddress address) override;
  // A query searches; mine and awaitingMyReview filter open pull requests here, at most five pages a call.
  ReviewResult<ReviewPage> reviews(ReviewFilter filter, std::string query, std::int64_t page,
                                   ReviewProject project) override;
  ReviewResult<std::vector<ReviewSummary>> openReviews(std::string sourceBranch, ReviewProject project) override;
  // Fails only when the pull request or its reviews cannot be read.
  ReviewResult<ReviewDetail> detail(std::int64_t number, ReviewProject project) override;
  ReviewResult<std::vector<ReviewCommit>> commits(std::int64_t number, ReviewProject project) override;
  ReviewResult<std::vector<ReviewFile>> files(std::int64_t number, ReviewProject project) override;
  ReviewResult<std::vector<ReviewComment>> comments(std::int64_t number, ReviewProject project) override;
  ReviewResult<bool> branchExists(std::string branch, ReviewProject project) override;
  ReviewResult<std::vector<std::string>> branches(ReviewProject project) override;
  ReviewResult<std::vector<ReviewLabel>> labels(ReviewProject project) override;
  ReviewResult<ReviewComparison> compare(std::string base, std::string head, ReviewProject project) override;
  ReviewResult<ReviewCreation> create(ReviewDraft draft, ReviewProject project) override;
  ReviewResult<void> approve(std::int64_t number, std::string headSHA, ReviewProject project) override;
  ReviewResult<void> comment(std::int64_t number, std::string body, ReviewProject project) override;
  // ReviewChangedMeanwhile, posting nothing, when the pull request's head is no longer `headSHA`.
  ReviewResult<void> commentOnLine(std::int64_t number, ReviewLineTarget target, std::string body,
                                   std::string headSHA, ReviewProject project) override;
  ReviewResult<void> reply(std::int64_t number, std::string commentID, std::string body,
                           ReviewProject project) override;
  ReviewResult<void> edit(std::int64_t number, std::string title, std::string body, ReviewProject project) override;
  ReviewResult<void> setOpen(std::int64_t number, bool open, ReviewProject project) override;
  ReviewResult<void> requestReview(std::int64_t number, ReviewerState reviewer, ReviewProject project) override;
  ReviewResult<void> updateBranch(std::int64_t number, std::string expectedHeadSHA, ReviewProject project) override;
  ReviewResult<void> setAutoMerge(std::int64_t number, bool enabled, std::optional<ReviewMergeMethod> method,
                                  std::string expectedHeadSHA, ReviewProject project) override;
  ReviewResult<void> merge(std::int64_t number, std::string headSHA, std::optional<ReviewMergeMethod> method,
                           ReviewProject project) override;

 private:
  ReviewResult<ReviewPage> listPulls(std::string state, std::int64_t pageSize, std::int64_t page,
                                     const ReviewProject& project);
  ReviewResult<ReviewPage> searchPulls(std::string query, ReviewFilter filter, std::int64_t page,
                                       const ReviewProject& project);
  // None when the count could not be read, or there are more than a thousand threads.
  concurrency::Async<std::optional<std::int64_t>> reviewThreads(std::int64_t number, ReviewProject project);
  // Never fails: what could not be read is left out (and the protection says it was not fully visible).
  concurrency::Async<ReviewProtection> protection(std::string branch, ReviewProject project);

  const domain::CIAccount account_;
  const std::shared_ptr<ProviderHTTPClient> client_;
};

std::shared_ptr<CodeReviewProvider> makeGitHubReviewProvider(domain::CIAccount account,
                                                             std::shared_ptr<ProviderHTTPClient> client);

// Where the account's GraphQL API answers: a root ending in /api/v3 gives /api/graphql, any other root
// gets "graphql" appended.
domain::Url gitHubGraphQLEndpoint(const domain::Url& apiRoot);
// One page of up to a hundred entries, the most GitHub gives.
QueryItems hundredPerPage();
// "repos/<owner>/<name>/", the start of every repository's path; each name percent-encoded.
std::string repositoryPrefix(const ReviewProject& project);
// A branch name as path pieces: each piece percent-encoded, the "/" between them kept.
std::string branchInPath(std::string_view branch);

ReviewCommit makeReviewCommit(const GHPullCommit& commit);
ReviewFile makeReviewFile(const GHPullFile& file);
ReviewDetail makeReviewDetail(const GHPull& pull, const std::vector<GHReview>& reviews,
                              const std::vector<ReviewCheck>& checks, const ReviewProtection& protection,
                              std::optional<std::int64_t> unresolvedThreads, const ReviewProject& project);

}  // namespace qv::cicd::github
