// The fake review provider's refusals.
#include "CICDKit/reviews/FakeReviewProvider.h"

namespace qv::cicd {

namespace {

ReviewFailure unsupportedAction() { return domain::CIProviderFailure{domain::CIProviderFailureCase::unsupportedAction{}}; }

}  // namespace

ReviewResult<ReviewProject> FakeReviewProvider::project(RemoteRepositoryAddress) {
  co_return std::unexpected(unsupportedAction());
}

ReviewResult<ReviewPage> FakeReviewProvider::reviews(ReviewFilter, std::string, std::int64_t, ReviewProject) {
  co_return std::unexpected(unsupportedAction());
}

ReviewResult<std::vector<ReviewSummary>> FakeReviewProvider::openReviews(std::string, ReviewProject) {
  co_return std::unexpected(unsupportedAction());
}

ReviewResult<ReviewDetail> FakeReviewProvider::detail(std::int64_t, ReviewProject) {
  co_return std::unexpected(unsupportedAction());
}

ReviewResult<std::vector<ReviewCommit>> FakeReviewProvider::commits(std::int64_t, ReviewProject) {
  co_return std::unexpected(unsupportedAction());
}

ReviewResult<std::vector<ReviewFile>> FakeReviewProvider::files(std::int64_t, ReviewProject) {
  co_return std::unexpected(unsupportedAction());
}

ReviewResult<std::vector<ReviewComment>> FakeReviewProvider::comments(std::int64_t, ReviewProject) {
  co_return std::unexpected(unsupportedAction());
}

ReviewResult<bool> FakeReviewProvider::branchExists(std::string, ReviewProject) {
  co_return std::unexpected(unsupportedAction());
}

ReviewResult<std::vector<std::string>> FakeReviewProvider::branches(ReviewProject) {
  co_return std::unexpected(unsupportedAction());
}

ReviewResult<std::vector<ReviewLabel>> FakeReviewProvider::labels(ReviewProject) {
  co_return std::unexpected(unsupportedAction());
}

ReviewResult<ReviewComparison> FakeReviewProvider::compare(std::string, std::string, ReviewProject) {
  co_return std::unexpected(unsupportedAction());
}

ReviewResult<ReviewCreation> FakeReviewProvider::create(ReviewDraft, ReviewProject) {
  co_return std::unexpected(unsupportedAction());
}

ReviewResult<void> FakeReviewProvider::approve(std::int64_t, std::string, ReviewProject) {
  co_return std::unexpected(unsupportedAction());
}

ReviewResult<void> FakeReviewProvider::comment(std::int64_t, std::string, ReviewProject) {
  co_return std::unexpected(unsupportedAction());
}

ReviewResult<void> FakeReviewProvider::commentOnLine(std::int64_t, ReviewLineTarget, std::string, std::string, ReviewProject) {
  co_return std::unexpected(unsupportedAction());
}

ReviewResult<void> FakeReviewProvider::reply(std::int64_t, std::string, std::string, ReviewProject) {
  co_return std::unexpected(unsupportedAction());
}

ReviewResult<void> FakeReviewProvider::edit(std::int64_t, std::string, std::string, ReviewProject) {
  co_return std::unexpected(unsupportedAction());
}

ReviewResult<void> FakeReviewProvider::setOpen(std::int64_t, bool, ReviewProject) {
  co_return std::unexpected(unsupportedAction());
}

ReviewResult<void> FakeReviewProvider::requestReview(std::int64_t, ReviewerState, ReviewProject) {
  co_return std::unexpected(unsupportedAction());
}

ReviewResult<void> FakeReviewProvider::updateBranch(std::int64_t, std::string, ReviewProject) {
  co_return std::unexpected(unsupportedAction());
}

ReviewResult<void> FakeReviewProvider::setAutoMerge(std::int64_t, bool, std::optional<ReviewMergeMethod>, std::string, ReviewProject) {
  co_return std::unexpected(unsupportedAction());
}

ReviewResult<void> FakeReviewProvider::merge(std::int64_t, std::string, std::optional<ReviewMergeMethod>, ReviewProject) {
  co_return std::unexpected(unsupportedAction());
}

}  // namespace qv::cicd
