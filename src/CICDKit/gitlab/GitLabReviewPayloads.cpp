// The merge-request answers decoded in one unit, so that the coder's templates compile once.
#include "CICDKit/gitlab/GitLabReviewPayloads.h"

#include "CICDKit/PayloadDecoding.h"

namespace qv::cicd::gitlab {

QV_PAYLOAD_DECODING(decodeGitLabReview)

QV_PAYLOAD_ANSWER(decodeGitLabReview, GLReviewProject)
QV_PAYLOAD_ANSWER(decodeGitLabReview, GLTokenSelf)
QV_PAYLOAD_ANSWER(decodeGitLabReview, GLMergeRequest)
QV_PAYLOAD_ANSWER(decodeGitLabReview, std::vector<GLMergeRequest>)
QV_PAYLOAD_ANSWER(decodeGitLabReview, GLApprovals)
QV_PAYLOAD_ANSWER(decodeGitLabReview, std::vector<GLReviewer>)
QV_PAYLOAD_ANSWER(decodeGitLabReview, std::vector<GLJob>)
QV_PAYLOAD_ANSWER(decodeGitLabReview, std::vector<GLCommit>)
QV_PAYLOAD_ANSWER(decodeGitLabReview, std::vector<GLDiff>)
QV_PAYLOAD_ANSWER(decodeGitLabReview, std::vector<GLDiscussion>)
QV_PAYLOAD_ANSWER(decodeGitLabReview, std::vector<GLBranchName>)
QV_PAYLOAD_ANSWER(decodeGitLabReview, std::vector<GLLabel>)
QV_PAYLOAD_ANSWER(decodeGitLabReview, GLCompare)
QV_PAYLOAD_ANSWER(decodeGitLabReview, std::vector<GLUserRef>)
QV_PAYLOAD_ANSWER(decodeGitLabReview, GLMergeRequestRefs)

}  // namespace qv::cicd::gitlab
