// The two hosts' rules for judging whether a request can be merged now. Pure functions of the facts
// a provider gathered while reading the request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CICDKit/reviews/ReviewValues.h"

namespace qv::cicd {

namespace GitLabReadiness {

struct Facts {
  ReviewState state = ReviewState::open;
  bool isDraft = false;
  // "detailed_merge_status" exactly as sent.
  std::optional<std::string> detailedStatus;
  bool hasConflicts = false;
  bool discussionsResolved = true;
  ReviewApprovals approvals;
  std::vector<ReviewerState> reviewers;
  // The head pipeline's jobs.
  std::vector<ReviewCheck> checks;
  bool requiresPassingPipeline = false;
  std::optional<bool> userCanMerge;

  friend bool operator==(const Facts&, const Facts&) = default;
};

// Trusts GitLab's detailed merge status where it states one; an unknown status blocks as providerSays.
ReviewReadiness evaluate(const Facts& facts);

}  // namespace GitLabReadiness

// Drops blockers equal to an earlier one, keeping the order.
std::vector<ReviewBlocker> uniqueBlockers(const std::vector<ReviewBlocker>& blockers);

namespace GitHubReadiness {

struct Facts {
  ReviewState state = ReviewState::open;
  bool isDraft = false;
  // Absent: not computed yet.
  std::optional<bool> mergeable;
  std::optional<std::string> mergeableState;
  std::vector<ReviewCheck> checks;
  ReviewProtection protection;
  ReviewApprovals approvals;
  std::vector<ReviewerState> reviewers;
  ReviewAccess::Level repositoryAccess = ReviewAccess::Level::unknown;
  // Counted only for a blocked request whose target demands resolved conversations.
  std::optional<std::int64_t> unresolvedDiscussions;

  friend bool operator==(const Facts&, const Facts&) = default;
};

ReviewReadiness evaluate(const Facts& facts);

}  // namespace GitHubReadiness

}  // namespace qv::cicd
