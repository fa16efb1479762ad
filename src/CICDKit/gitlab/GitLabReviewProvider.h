// The merge-request provider of one GitLab account, over GitLab's REST API version 4.
#pragma once

#include <memory>

#include "CICDKit/ProviderHTTPClient.h"
#include "CICDKit/reviews/CodeReviewProvider.h"
#include "CICDKit/gitlab/GitLabReviewPayloads.h"

namespace qv::cicd::gitlab {

// Holds no state of its own: whatever is cached lives in the client, which no one else uses.
class GitLabReviewProvider final : public CodeReviewProvider {
 public:
  // The client carries the account's token as "PRIVATE-TOKEN".
  GitLabReviewProvider(domain::CIAccount account, std::shared_ptr<ProviderHTTPClient> client);

  const domain::CIAccount& account() const override { return account_; }
  ReviewHost host() const override { return ReviewHost::gitlab; }

  QV_CODE_REVIEW_PROVIDER_OPERATIONS

 private:
  ReviewResult<ReviewPage> fetchPage(QueryItems query, std::int64_t page, const ReviewProject& project);

  const domain::CIAccount account_;
  const std::shared_ptr<ProviderHTTPClient> client_;
};

std::shared_ptr<CodeReviewProvider> makeGitLabReviewProvider(domain::CIAccount account,
                                                             std::shared_ptr<ProviderHTTPClient> client);

// "projects/<id>/", the start of every project's path.
std::string reviewProjectPrefix(const ReviewProject& project);
// The path of a merge request, followed by `rest`.
std::string mergeRequestPath(const ReviewProject& project, std::int64_t number, std::string_view rest = {});

// The mappings from GitLab's answers, pure.
ReviewSummary makeReviewSummary(const GLMergeRequest& request);
ReviewCommit makeReviewCommit(const GLCommit& commit);
// Stable, by date, an absent date first.
void sortCommitsOldestFirst(std::vector<ReviewCommit>& commits);
ReviewFile makeReviewFile(const GLDiff& diff);
std::vector<ReviewComment> makeReviewComments(const std::vector<GLDiscussion>& discussions);
// Reviewers in answer order (or the requested ones when the reviewers are unknown), approvers last.
std::vector<ReviewerState> reviewerStates(const std::optional<std::vector<GLReviewer>>& reviewers,
                                          const std::vector<std::string>& requested,
                                          const std::vector<std::string>& approvedBy);
// Failing first, then pending, then the rest, each in GitLab's order.
std::vector<ReviewCheck> makeChecks(const std::vector<GLJob>& jobs, std::optional<std::int64_t> pipelineID,
                                    const ReviewProject& project);
ReviewDetail makeReviewDetail(const GLMergeRequest& request, const std::optional<GLApprovals>& approvals,
                              const std::optional<std::vector<GLReviewer>>& reviewers,
                              const std::vector<GLJob>& jobs, bool targetProtected, const ReviewProject& project);

}  // namespace qv::cicd::gitlab
