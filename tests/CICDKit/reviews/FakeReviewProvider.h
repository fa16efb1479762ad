// A review provider for tests: every operation fails with unsupportedAction unless a test overrides it.
#pragma once

#include <memory>

#include "CICDKit/reviews/CodeReviewProvider.h"

namespace qv::cicd {

class FakeReviewProvider : public CodeReviewProvider {
 public:
  explicit FakeReviewProvider(domain::CIAccount account, ReviewHost host = ReviewHost::github)
      : account_(std::move(account)), host_(host) {}

  const domain::CIAccount& account() const override { return account_; }
  ReviewHost host() const override { return host_; }

  ReviewResult<ReviewProject> project(RemoteRepositoryAddress address) override;
  ReviewResult<ReviewPage> reviews(ReviewFilter filter, std::string query, std::int64_t page,
                                   ReviewProject project) override;
  ReviewResult<std::vector<ReviewSummary>> openReviews(std::string sourceBranch, ReviewProject project) override;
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
  domain::CIAccount account_;
  ReviewHost host_;
};

}  // namespace qv::cicd
