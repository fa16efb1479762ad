// The review answers decoded in one unit, so that the coder's templates compile once.
#include "CICDKit/github/GitHubReviewPayloads.h"

#include "CICDKit/PayloadDecoding.h"

namespace qv::cicd::github {

template <class T>
std::expected<T, domain::CIProviderFailure> decodeGitHubReview(const qv::Bytes& body) {
  return decodePayload<T>(body);
}

#define QV_GITHUB_REVIEW_ANSWER(Type) \
  template std::expected<Type, domain::CIProviderFailure> decodeGitHubReview(const qv::Bytes&);

QV_GITHUB_REVIEW_ANSWER(GHReviewRepository)
QV_GITHUB_REVIEW_ANSWER(GHPull)
QV_GITHUB_REVIEW_ANSWER(std::vector<GHPull>)
QV_GITHUB_REVIEW_ANSWER(GHSearchIssues)
QV_GITHUB_REVIEW_ANSWER(std::vector<GHReview>)
QV_GITHUB_REVIEW_ANSWER(GHCheckRuns)
QV_GITHUB_REVIEW_ANSWER(GHCombinedStatus)
QV_GITHUB_REVIEW_ANSWER(GHActionRuns)
QV_GITHUB_REVIEW_ANSWER(GHBranch)
QV_GITHUB_REVIEW_ANSWER(GHProtection)
QV_GITHUB_REVIEW_ANSWER(std::vector<GHRule>)
QV_GITHUB_REVIEW_ANSWER(std::vector<GHIssueComment>)
QV_GITHUB_REVIEW_ANSWER(std::vector<GHReviewComment>)
QV_GITHUB_REVIEW_ANSWER(GHReviewThreadsResponse)
QV_GITHUB_REVIEW_ANSWER(std::vector<GHBranchName>)
QV_GITHUB_REVIEW_ANSWER(std::vector<GHLabel>)
QV_GITHUB_REVIEW_ANSWER(std::vector<GHPullCommit>)
QV_GITHUB_REVIEW_ANSWER(std::vector<GHPullFile>)
QV_GITHUB_REVIEW_ANSWER(GHComparison)

}  // namespace qv::cicd::github
