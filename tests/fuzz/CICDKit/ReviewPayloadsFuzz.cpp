// Reads arbitrary bytes as every answer the review code decodes, GitLab's and GitHub's: a decoding either
// succeeds or names the place it failed, and never crashes; a thread page that does not read is none.
#include <cstdint>
#include <cstdlib>

#include "CICDKit/github/GitHubReviewMapping.h"
#include "CICDKit/gitlab/GitLabReviewPayloads.h"

namespace {

template <class T>
void expectMalformedOnly(const std::expected<T, qv::domain::CIProviderFailure>& decoded) {
  if (!decoded && !std::holds_alternative<qv::domain::CIProviderFailureCase::malformedResponse>(decoded.error()))
    std::abort();
}

template <class T>
void decodeAs(const qv::Bytes& body) {
  expectMalformedOnly(qv::cicd::gitlab::decodeGitLabReview<T>(body));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::cicd::gitlab;
  namespace github = qv::cicd::github;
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
  expectMalformedOnly(github::decodeGitHubReview<std::vector<github::GHReview>>(body));
  expectMalformedOnly(github::decodeGitHubReview<github::GHBranch>(body));
  expectMalformedOnly(github::decodeGitHubReview<github::GHProtection>(body));
  expectMalformedOnly(github::decodeGitHubReview<std::vector<github::GHRule>>(body));
  expectMalformedOnly(github::decodeGitHubReview<std::vector<github::GHIssueComment>>(body));
  expectMalformedOnly(github::decodeGitHubReview<std::vector<github::GHReviewComment>>(body));
  expectMalformedOnly(github::decodeGitHubReview<std::vector<github::GHPullCommit>>(body));
  expectMalformedOnly(github::decodeGitHubReview<std::vector<github::GHPullFile>>(body));
  expectMalformedOnly(github::decodeGitHubReview<std::vector<github::GHBranchName>>(body));
  expectMalformedOnly(github::decodeGitHubReview<github::GHComparison>(body));
  (void)github::readThreadPage(body);
  return 0;
}
