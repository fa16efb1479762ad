// The merge-request answers decoded in one unit, so that the coder's templates compile once.
#include "CICDKit/gitlab/GitLabReviewPayloads.h"

#include "CICDKit/PayloadDecoding.h"

namespace qv::cicd::gitlab {

template <class T>
std::expected<T, domain::CIProviderFailure> decodeGitLabReview(const qv::Bytes& body) {
  return decodePayload<T>(body);
}

#define QV_GITLAB_REVIEW_ANSWER(Type) \
  template std::expected<Type, domain::CIProviderFailure> decodeGitLabReview(const qv::Bytes&);

QV_GITLAB_REVIEW_ANSWER(GLReviewProject)
QV_GITLAB_REVIEW_ANSWER(GLTokenSelf)
QV_GITLAB_REVIEW_ANSWER(GLMergeRequest)
QV_GITLAB_REVIEW_ANSWER(std::vector<GLMergeRequest>)
QV_GITLAB_REVIEW_ANSWER(GLApprovals)
QV_GITLAB_REVIEW_ANSWER(std::vector<GLReviewer>)
QV_GITLAB_REVIEW_ANSWER(std::vector<GLJob>)
QV_GITLAB_REVIEW_ANSWER(std::vector<GLCommit>)
QV_GITLAB_REVIEW_ANSWER(std::vector<GLDiff>)
QV_GITLAB_REVIEW_ANSWER(std::vector<GLDiscussion>)
QV_GITLAB_REVIEW_ANSWER(std::vector<GLBranchName>)
QV_GITLAB_REVIEW_ANSWER(std::vector<GLLabel>)
QV_GITLAB_REVIEW_ANSWER(GLCompare)
QV_GITLAB_REVIEW_ANSWER(std::vector<GLUserRef>)
QV_GITLAB_REVIEW_ANSWER(GLMergeRequestRefs)

}  // namespace qv::cicd::gitlab
