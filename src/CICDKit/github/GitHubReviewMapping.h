// GitHub's review answers turned into the review model: whose pull requests a list keeps, what a branch's
// rules demand, where each reviewer stands, how many threads are open, and one conversation of comments.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CICDKit/github/GitHubReviewPayloads.h"
#include "CICDKit/reviews/ReviewContent.h"

namespace qv::cicd::github {

// The repository as a review project, with what the token's "x-oauth-scopes" header lets it do.
ReviewProject makeReviewProject(const GHReviewRepository& repository, const std::optional<std::string>& scopesHeader,
                                const domain::CIAccount& account);
ReviewSummary pullSummary(const GHPull& pull);
// A search hit has no branches and no reviewers; merged only by its pull request's merge time.
ReviewSummary searchItemSummary(const GHSearchItem& item);
// The "q" of a pull request search in the project, narrowed by the filter for the account's login.
std::string searchQuery(std::string_view query, ReviewFilter filter, std::string_view login, const ReviewProject& project);

// Check runs then commit statuses, failing first, then pending, then the rest; a check run whose link names
// one of the workflow runs points at that run (and job).
std::vector<ReviewCheck> buildChecks(const std::vector<GHCheckRun>& checkRuns, const std::vector<GHStatus>& statuses,
                                     const std::vector<GHActionRun>& workflowRuns,
                                     const std::vector<std::string>& requiredChecks, const ReviewProject& project);

// mine and awaitingMyReview keep the account user's pull requests, ignoring letter case; the others all.
std::vector<ReviewSummary> filterForViewer(std::vector<ReviewSummary> summaries, ReviewFilter filter,
                                           std::string_view login);
// The branch summary, ruleset rules and classic protection folded into one; rules empty when unreadable.
ReviewProtection combinedProtection(const std::optional<GHBranch>& branch, const std::vector<GHRule>& rules,
                                    const std::optional<GHProtection>& classic);
// One standing per reviewer, in order of first counted review, then requested reviewers (always pending).
std::vector<ReviewerState> reviewerStates(const std::vector<GHReview>& reviews,
                                          const std::vector<std::string>& requested, std::string_view author);

struct ThreadPage {
  std::int64_t unresolved = 0;
  bool hasNextPage = false;
  std::optional<std::string> endCursor;
  friend bool operator==(const ThreadPage&, const ThreadPage&) = default;
};
// None for a reply it cannot use.
std::optional<ThreadPage> readThreadPage(const qv::Bytes& body);

ReviewComment lineComment(const GHReviewComment& comment);
// None for a pending review and for a comment-only review without text.
std::optional<ReviewComment> reviewSummaryComment(const GHReview& review);
// Conversation comments, line comments and reviews, oldest first; equal times keep that order.
std::vector<ReviewComment> conversationComments(const std::vector<GHIssueComment>& comments,
                                                const std::vector<GHReviewComment>& lineComments,
                                                const std::vector<GHReview>& reviews);

}  // namespace qv::cicd::github
