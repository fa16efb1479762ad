// The provider-neutral values in which both review hosts describe projects, requests, reviewers, checks,
// branch protection and automatic merges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CICDKit/reviews/ReviewReadiness.h"
#include "core/Enum.h"
#include "core/Time.h"
#include "domain/CIPipeline.h"
#include "domain/CIProviderKind.h"
#include "domain/CIRunAddress.h"
#include "domain/CIStatus.h"
#include "domain/Url.h"

namespace qv::cicd {

// How a request is merged; no method lets the host use its default.
QV_ENUM(ReviewMergeMethod, merge, squash, rebase)

QV_ENUM(ReviewHost, github, gitlab)

// The review host of a CI kind; none for kinds without code review.
std::optional<ReviewHost> reviewHostForKind(domain::CIProviderKind kind);
// The scope that gives full API access on the host.
std::string_view writeScope(ReviewHost host);
// The scope that gives read access on the host.
std::string_view readScope(ReviewHost host);

struct ReviewAccess {
  // `unknown`: the host gave no permission information.
  enum class Level : std::uint8_t { unknown, read, write };

  Level repository = Level::unknown;
  // As the host reports them; absent when it reports none.
  std::optional<std::vector<std::string>> tokenScopes;
  // Absent exactly when `tokenScopes` is.
  std::optional<bool> tokenCanWrite;

  friend bool operator==(const ReviewAccess&, const ReviewAccess&) = default;
};

struct ReviewProject {
  domain::CIAccountID accountID;
  ReviewHost host = ReviewHost::github;
  // What the host's API paths use: a repository's full name, or a project's number in decimal.
  std::string id;
  std::string fullName;
  std::string defaultBranch;
  std::optional<domain::Url> webURL;
  ReviewAccess access;
  bool requiresPassingPipeline = false;
  bool requiresResolvedDiscussions = false;

  friend bool operator==(const ReviewProject&, const ReviewProject&) = default;
};

QV_ENUM(ReviewFilter, mine, awaitingMyReview, open, closed)

QV_ENUM(ReviewState, open, closed, merged, locked)

struct ReviewLabel {
  std::string name;
  // Hexadecimal digits without "#"; absent when the host gives no colour.
  std::optional<std::string> color;

  // Strips "#" from both ends of the colour ("##ff#" gives "ff", "#" alone the empty colour).
  static ReviewLabel make(std::string name, std::optional<std::string> color);

  friend bool operator==(const ReviewLabel&, const ReviewLabel&) = default;
};

struct ReviewSummary {
  std::int64_t number = 0;
  std::string title;
  // Empty when the host names none.
  std::string author;
  std::string sourceBranch;
  std::string targetBranch;
  bool isDraft = false;
  std::vector<ReviewLabel> labels;
  ReviewState state = ReviewState::open;
  std::optional<qv::Timestamp> createdAt;
  std::optional<qv::Timestamp> updatedAt;
  std::optional<domain::Url> webURL;
  std::vector<std::string> requestedReviewers;
  bool isFromFork = false;

  friend bool operator==(const ReviewSummary&, const ReviewSummary&) = default;
};

struct ReviewPage {
  std::vector<ReviewSummary> reviews;
  // Absent on the last page.
  std::optional<std::int64_t> nextPage;

  friend bool operator==(const ReviewPage&, const ReviewPage&) = default;
};

QV_ENUM(ReviewDecision, approved, changesRequested, commented, dismissed, pending)

struct ReviewerState {
  std::string login;
  ReviewDecision decision = ReviewDecision::pending;
  std::optional<qv::Timestamp> at;
  // The host's number for the user, when known.
  std::optional<std::int64_t> userID;

  bool hasDecided() const { return decision != ReviewDecision::pending; }

  friend bool operator==(const ReviewerState&, const ReviewerState&) = default;
};

struct ReviewApprovals {
  // Absent when no requirement is known.
  std::optional<std::int64_t> required;
  std::vector<std::string> approvedBy;

  std::int64_t given() const { return static_cast<std::int64_t>(approvedBy.size()); }
  // Absent without a requirement; never below 0.
  std::optional<std::int64_t> missing() const;

  friend bool operator==(const ReviewApprovals&, const ReviewApprovals&) = default;
};

struct ReviewCheck {
  // Unique among one head commit's checks, prefixed with its source ("run-", "status-", "job-").
  std::string id;
  std::string name;
  std::optional<std::string> group;
  domain::CIStatus status = domain::CIStatus::queued;
  // The host's own words, kept for display.
  std::string providerStatus;
  bool isRequired = false;
  bool allowsFailure = false;
  // Only https addresses.
  std::optional<domain::Url> detailsURL;
  std::optional<std::string> summary;
  std::optional<domain::CIRunAddress> run;

  bool isFailing() const;
  bool isPending() const;

  friend bool operator==(const ReviewCheck&, const ReviewCheck&) = default;
};

// Stable: failing checks first, then pending ones, then the rest.
void sortChecksByUrgency(std::vector<ReviewCheck>& checks);

struct ReviewProtection {
  bool isProtected = false;
  std::vector<std::string> requiredChecks;
  std::optional<std::int64_t> requiredApprovals;
  bool requiresCodeOwnerReview = false;
  bool requiresUpToDate = false;
  bool requiresConversationResolution = false;
  bool requiresLinearHistory = false;
  bool requiresSignedCommits = false;
  // False when only part of the rules that apply could be read.
  bool isFullyVisible = false;

  friend bool operator==(const ReviewProtection&, const ReviewProtection&) = default;
};

struct ReviewAutoMerge {
  std::optional<ReviewMergeMethod> method;
  std::optional<std::string> enabledBy;

  friend bool operator==(const ReviewAutoMerge&, const ReviewAutoMerge&) = default;
};

struct ReviewDetail {
  ReviewSummary summary;
  std::string body;
  // The head commit this detail, and its checks, describe.
  std::string headSHA;
  std::optional<std::int64_t> commitCount;
  std::optional<std::int64_t> changedFiles;
  std::optional<std::int64_t> additions;
  std::optional<std::int64_t> deletions;
  std::vector<ReviewerState> reviewers;
  ReviewApprovals approvals;
  std::vector<ReviewCheck> checks;
  ReviewProtection protection;
  ReviewReadiness readiness;
  // The host's word for mergeability, verbatim.
  std::string providerMergeStatus;
  // Absent while automatic merging is off.
  std::optional<ReviewAutoMerge> autoMerge;

  friend bool operator==(const ReviewDetail&, const ReviewDetail&) = default;
};

}  // namespace qv::cicd
