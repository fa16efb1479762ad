// The contract every code-review host implements, and the reply helpers both hosts' providers share.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "CICDKit/ResponseValidation.h"
#include "CICDKit/reviews/RemoteRepositoryAddress.h"
#include "CICDKit/reviews/ReviewContent.h"
#include "Concurrency/Async.h"
#include "core/Bytes.h"
#include "domain/CIProviderFailure.h"

namespace qv::cicd {

// The review's head moved since the caller saw it, so the action was not performed.
struct ReviewChangedMeanwhile {
  friend bool operator==(const ReviewChangedMeanwhile&, const ReviewChangedMeanwhile&) = default;
};

using ReviewFailure = std::variant<domain::CIProviderFailure, ReviewChangedMeanwhile>;

template <class T>
using ReviewResult = concurrency::Async<std::expected<T, ReviewFailure>>;

// One implementation per review host, each an actor owning its account's HTTP client. A project is always
// the last argument, a review's number the first; changing operations send the head commit the caller saw
// and leave the check to the host, except a line comment, which is refused as ReviewChangedMeanwhile when
// the head moved (its line numbers belong to the diff the caller saw). No operation retries.
class CodeReviewProvider {
 public:
  virtual ~CodeReviewProvider() = default;

  // Fixed for the provider's life; read without waiting for the actor.
  virtual const domain::CIAccount& account() const = 0;
  virtual ReviewHost host() const = 0;

  // The repository the address's path names (its host is not consulted: the account decides);
  // notFound when the token cannot see it.
  virtual ReviewResult<ReviewProject> project(RemoteRepositoryAddress address) = 0;
  // A query that is not blank narrows the list to titles and descriptions that match it.
  virtual ReviewResult<ReviewPage> reviews(ReviewFilter filter, std::string query, std::int64_t page,
                                           ReviewProject project) = 0;
  // Open reviews from that branch of the project's own repository.
  virtual ReviewResult<std::vector<ReviewSummary>> openReviews(std::string sourceBranch, ReviewProject project) = 0;
  virtual ReviewResult<ReviewDetail> detail(std::int64_t number, ReviewProject project) = 0;
  virtual ReviewResult<std::vector<ReviewCommit>> commits(std::int64_t number, ReviewProject project) = 0;
  virtual ReviewResult<std::vector<ReviewFile>> files(std::int64_t number, ReviewProject project) = 0;
  virtual ReviewResult<std::vector<ReviewComment>> comments(std::int64_t number, ReviewProject project) = 0;
  // notFound from the host is false; every other failure stays one.
  virtual ReviewResult<bool> branchExists(std::string branch, ReviewProject project) = 0;
  virtual ReviewResult<std::vector<std::string>> branches(ReviewProject project) = 0;
  virtual ReviewResult<std::vector<ReviewLabel>> labels(ReviewProject project) = 0;
  virtual ReviewResult<ReviewComparison> compare(std::string base, std::string head, ReviewProject project) = 0;
  // Reviewers or labels that could not be applied come back as warnings.
  virtual ReviewResult<ReviewCreation> create(ReviewDraft draft, ReviewProject project) = 0;
  virtual ReviewResult<void> approve(std::int64_t number, std::string headSHA, ReviewProject project) = 0;
  virtual ReviewResult<void> comment(std::int64_t number, std::string body, ReviewProject project) = 0;
  // The target needs an old or a new line number.
  virtual ReviewResult<void> commentOnLine(std::int64_t number, ReviewLineTarget target, std::string body,
                                           std::string headSHA, ReviewProject project) = 0;
  virtual ReviewResult<void> reply(std::int64_t number, std::string commentID, std::string body,
                                   ReviewProject project) = 0;
  virtual ReviewResult<void> edit(std::int64_t number, std::string title, std::string body,
                                  ReviewProject project) = 0;
  // True reopens, false closes without merging.
  virtual ReviewResult<void> setOpen(std::int64_t number, bool open, ReviewProject project) = 0;
  virtual ReviewResult<void> requestReview(std::int64_t number, ReviewerState reviewer, ReviewProject project) = 0;
  virtual ReviewResult<void> updateBranch(std::int64_t number, std::string expectedHeadSHA,
                                          ReviewProject project) = 0;
  virtual ReviewResult<void> setAutoMerge(std::int64_t number, bool enabled, std::optional<ReviewMergeMethod> method,
                                          std::string expectedHeadSHA, ReviewProject project) = 0;
  virtual ReviewResult<void> merge(std::int64_t number, std::string headSHA, std::optional<ReviewMergeMethod> method,
                                   ReviewProject project) = 0;
};

// The operations of CodeReviewProvider, declared as overrides in one go inside a provider's class; the
// two properties each provider declares itself.
#define QV_CODE_REVIEW_PROVIDER_OPERATIONS                                                                      \
  ReviewResult<ReviewProject> project(RemoteRepositoryAddress address) override;                                \
  ReviewResult<ReviewPage> reviews(ReviewFilter filter, std::string query, std::int64_t page,                   \
                                   ReviewProject project) override;                                             \
  ReviewResult<std::vector<ReviewSummary>> openReviews(std::string sourceBranch, ReviewProject project) override; \
  ReviewResult<ReviewDetail> detail(std::int64_t number, ReviewProject project) override;                       \
  ReviewResult<std::vector<ReviewCommit>> commits(std::int64_t number, ReviewProject project) override;         \
  ReviewResult<std::vector<ReviewFile>> files(std::int64_t number, ReviewProject project) override;             \
  ReviewResult<std::vector<ReviewComment>> comments(std::int64_t number, ReviewProject project) override;       \
  ReviewResult<bool> branchExists(std::string branch, ReviewProject project) override;                          \
  ReviewResult<std::vector<std::string>> branches(ReviewProject project) override;                              \
  ReviewResult<std::vector<ReviewLabel>> labels(ReviewProject project) override;                                \
  ReviewResult<ReviewComparison> compare(std::string base, std::string head, ReviewProject project) override;   \
  ReviewResult<ReviewCreation> create(ReviewDraft draft, ReviewProject project) override;                       \
  ReviewResult<void> approve(std::int64_t number, std::string headSHA, ReviewProject project) override;         \
  ReviewResult<void> comment(std::int64_t number, std::string body, ReviewProject project) override;            \
  ReviewResult<void> commentOnLine(std::int64_t number, ReviewLineTarget target, std::string body,              \
                                   std::string headSHA, ReviewProject project) override;                        \
  ReviewResult<void> reply(std::int64_t number, std::string commentID, std::string body,                        \
                           ReviewProject project) override;                                                     \
  ReviewResult<void> edit(std::int64_t number, std::string title, std::string body,                             \
                          ReviewProject project) override;                                                      \
  ReviewResult<void> setOpen(std::int64_t number, bool open, ReviewProject project) override;                   \
  ReviewResult<void> requestReview(std::int64_t number, ReviewerState reviewer, ReviewProject project) override; \
  ReviewResult<void> updateBranch(std::int64_t number, std::string expectedHeadSHA,                             \
                                  ReviewProject project) override;                                              \
  ReviewResult<void> setAutoMerge(std::int64_t number, bool enabled, std::optional<ReviewMergeMethod> method,    \
                                  std::string expectedHeadSHA, ReviewProject project) override;                 \
  ReviewResult<void> merge(std::int64_t number, std::string headSHA, std::optional<ReviewMergeMethod> method,   \
                           ReviewProject project) override;

// The failure text of a GraphQL mutation's reply, or none when it reports no error: the first error of the
// reply or of the payload field, "malformed GraphQL response" when either object is missing.
std::optional<std::string> graphQLFailure(const qv::Bytes& body, std::string_view payloadField);
// The page number of the "next" link of a Link header.
std::optional<std::int64_t> nextPageFromLink(const std::optional<std::string>& link);
// The value of the header named so, ignoring letter case.
std::optional<std::string> headerValue(std::string_view name, const HeaderMap& headers);
// Only absolute https URLs.
std::optional<domain::Url> httpsURL(const std::optional<std::string>& text);
// providerFailure with code 200: the exchange succeeded, the mutation did not.
domain::CIProviderFailure graphQLMutationFailure(std::string message);

}  // namespace qv::cicd
