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

  QV_CODE_REVIEW_PROVIDER_OPERATIONS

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
