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

  // The whole path, subgroups included, names the project; the token's scopes are asked afterwards and
  // left unknown when that fails.
  ReviewResult<ReviewProject> project(RemoteRepositoryAddress address) override;
  // Closed lists keep closed and merged requests and read at most five pages per call.
  ReviewResult<ReviewPage> reviews(ReviewFilter filter, std::string query, std::int64_t page,
                                   ReviewProject project) override;
  ReviewResult<std::vector<ReviewSummary>> openReviews(std::string sourceBranch, ReviewProject project) override;
  // Fails only when the merge request itself cannot be read.
  ReviewResult<ReviewDetail> detail(std::int64_t number, ReviewProject project) override;
  // One page of 100, oldest first.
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
  // ReviewChangedMeanwhile, posting nothing, when the merge request's head is no longer `headSHA`.
  ReviewResult<void> commentOnLine(std::int64_t number, ReviewLineTarget target, std::string body,
                                   std::string headSHA, ReviewProject project) override;
  ReviewResult<void> reply(std::int64_t number, std::string commentID, std::string body,
                           ReviewProject project) override;
  ReviewResult<void> edit(std::int64_t number, std::string title, std::string body, ReviewProject project) override;
  ReviewResult<void> setOpen(std::int64_t number, bool open, ReviewProject project) override;
  ReviewResult<void> requestReview(std::int64_t number, ReviewerState reviewer, ReviewProject project) override;
  // A rebase; GitLab takes no expected head for it.
  ReviewResult<void> updateBranch(std::int64_t number, std::string expectedHeadSHA, ReviewProject project) override;
  ReviewResult<void> setAutoMerge(std::int64_t number, bool enabled, std::optional<ReviewMergeMethod> method,
                                  std::string expectedHeadSHA, ReviewProject project) override;
  ReviewResult<void> merge(std::int64_t number, std::string headSHA, std::optional<ReviewMergeMethod> method,
                           ReviewProject project) override;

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
