// Reads arbitrary bytes as every answer the GitLab merge-request provider decodes: a decoding either
// succeeds or names the place it failed, and never crashes.
#include <cstdint>
#include <cstdlib>

#include "CICDKit/gitlab/GitLabReviewPayloads.h"

namespace {

template <class T>
void decodeAs(const qv::Bytes& body) {
  const auto decoded = qv::cicd::gitlab::decodeGitLabReview<T>(body);
  if (!decoded && !std::holds_alternative<qv::domain::CIProviderFailureCase::malformedResponse>(decoded.error()))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::cicd::gitlab;
  const qv::Bytes body(std::vector<std::uint8_t>(data, data + size));
  decodeAs<GLReviewProject>(body);
  decodeAs<GLTokenSelf>(body);
  decodeAs<GLMergeRequest>(body);
  decodeAs<std::vector<GLMergeRequest>>(body);
  decodeAs<GLApprovals>(body);
  decodeAs<std::vector<GLReviewer>>(body);
  decodeAs<std::vector<GLJob>>(body);
  decodeAs<std::vector<GLCommit>>(body);
  decodeAs<std::vector<GLDiff>>(body);
  decodeAs<std::vector<GLDiscussion>>(body);
  decodeAs<std::vector<GLBranchName>>(body);
  decodeAs<std::vector<GLLabel>>(body);
  decodeAs<GLCompare>(body);
  decodeAs<std::vector<GLUserRef>>(body);
  decodeAs<GLMergeRequestRefs>(body);
  return 0;
}
