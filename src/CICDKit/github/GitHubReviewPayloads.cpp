// The review answers decoded in one unit, so that the coder's templates compile once.
#include "CICDKit/github/GitHubReviewPayloads.h"

#include "CICDKit/PayloadDecoding.h"

namespace qv::cicd::github {

QV_PAYLOAD_DECODING(decodeGitHubReview)

QV_PAYLOAD_ANSWER(decodeGitHubReview, GHReviewRepository)
QV_PAYLOAD_ANSWER(decodeGitHubReview, GHPull)
QV_PAYLOAD_ANSWER(decodeGitHubReview, std::vector<GHPull>)
QV_PAYLOAD_ANSWER(decodeGitHubReview, GHSearchIssues)
QV_PAYLOAD_ANSWER(decodeGitHubReview, std::vector<GHReview>)
QV_PAYLOAD_ANSWER(decodeGitHubReview, GHCheckRuns)
QV_PAYLOAD_ANSWER(decodeGitHubReview, GHCombinedStatus)
QV_PAYLOAD_ANSWER(decodeGitHubReview, GHActionRuns)
QV_PAYLOAD_ANSWER(decodeGitHubReview, GHBranch)
QV_PAYLOAD_ANSWER(decodeGitHubReview, GHProtection)
QV_PAYLOAD_ANSWER(decodeGitHubReview, std::vector<GHRule>)
QV_PAYLOAD_ANSWER(decodeGitHubReview, std::vector<GHIssueComment>)
QV_PAYLOAD_ANSWER(decodeGitHubReview, std::vector<GHReviewComment>)
QV_PAYLOAD_ANSWER(decodeGitHubReview, GHReviewThreadsResponse)
QV_PAYLOAD_ANSWER(decodeGitHubReview, std::vector<GHBranchName>)
QV_PAYLOAD_ANSWER(decodeGitHubReview, std::vector<GHLabel>)
QV_PAYLOAD_ANSWER(decodeGitHubReview, std::vector<GHPullCommit>)
QV_PAYLOAD_ANSWER(decodeGitHubReview, std::vector<GHPullFile>)
QV_PAYLOAD_ANSWER(decodeGitHubReview, GHComparison)

}  // namespace qv::cicd::github
