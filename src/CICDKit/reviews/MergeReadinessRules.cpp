// GitLab's and GitHub's merge readiness rules.
#include "CICDKit/reviews/MergeReadinessRules.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace qv::cicd {

namespace Case = ReviewBlockerCase;
using Verdict = ReviewReadiness::Verdict;

namespace {

std::optional<ReviewReadiness> notOpenReadiness(ReviewState state) {
  switch (state) {
    case ReviewState::closed:
      return ReviewReadiness{Verdict::notOpen, {Case::closed{}}, {}};
    case ReviewState::merged:
      return ReviewReadiness{Verdict::notOpen, {Case::merged{}}, {}};
    case ReviewState::locked:
      return ReviewReadiness{Verdict::blocked, {Case::locked{}}, {}};
    case ReviewState::open:
      break;
  }
  return std::nullopt;
}

bool isToleratedFailure(const ReviewCheck& check) {
  return check.allowsFailure && (check.status == domain::CIStatus::failed || check.status == domain::CIStatus::cancelled);
}

std::vector<std::string> loginsAskingForChanges(const std::vector<ReviewerState>& reviewers) {
  std::vector<std::string> logins;
  for (const auto& reviewer : reviewers)
    if (reviewer.decision == ReviewDecision::changesRequested) logins.push_back(reviewer.login);
  return logins;
}

// GitLab is still working out mergeability.
constexpr std::array<std::string_view, 4> gitLabWorkingStatuses{"checking", "unchecked", "preparing",
                                                               "approvals_syncing"};
constexpr std::array<std::string_view, 10> gitLabKnownStatuses{
    "mergeable",         "draft_status",      "conflict",  "need_rebase",
    "ci_must_pass",      "ci_still_running",  "not_approved", "requested_changes",
    "discussions_not_resolved", "not_open"};

template <std::size_t count>
bool contains(const std::array<std::string_view, count>& table, std::string_view status) {
  return std::find(table.begin(), table.end(), status) != table.end();
}

}  // namespace

std::vector<ReviewBlocker> uniqueBlockers(const std::vector<ReviewBlocker>& blockers) {
  std::vector<ReviewBlocker> unique;
  for (const auto& blocker : blockers)
    if (std::find(unique.begin(), unique.end(), blocker) == unique.end()) unique.push_back(blocker);
  return unique;
}

ReviewReadiness GitLabReadiness::evaluate(const Facts& facts) {
  if (auto closed = notOpenReadiness(facts.state)) return *closed;
  const std::string status = facts.detailedStatus.value_or("unchecked");
  std::vector<ReviewBlocker> blockers;
  std::vector<ReviewBlocker> warnings;
  if (facts.isDraft || status == "draft_status") blockers.emplace_back(Case::draft{});
  if (facts.hasConflicts || status == "conflict") blockers.emplace_back(Case::conflicts{});
  if (status == "need_rebase") blockers.emplace_back(Case::behindTarget{});

  std::vector<std::string> failing, pending, tolerated;
  for (const auto& check : facts.checks) {
    if (check.isFailing()) failing.push_back(check.name);
    if (check.isPending()) pending.push_back(check.name);
    if (isToleratedFailure(check)) tolerated.push_back(check.name);
  }
  const bool checksBlock =
      facts.requiresPassingPipeline || status == "ci_must_pass" || status == "ci_still_running";
  auto& checkList = checksBlock ? blockers : warnings;
  if (!failing.empty()) checkList.emplace_back(Case::checksFailing{uniqueNames(failing)});
  if (!pending.empty()) checkList.emplace_back(Case::checksPending{uniqueNames(pending)});
  if (!tolerated.empty()) warnings.emplace_back(Case::checksFailing{uniqueNames(tolerated)});
  if (status == "ci_must_pass" && failing.empty() && pending.empty())
    blockers.emplace_back(Case::requiredChecksMissing{});

  const auto given = facts.approvals.given();
  if ((facts.approvals.required && *facts.approvals.required > given) || status == "not_approved")
    blockers.emplace_back(Case::approvalsMissing{facts.approvals.required, given});
  auto askingForChanges = loginsAskingForChanges(facts.reviewers);
  if (!askingForChanges.empty() || status == "requested_changes")
    blockers.emplace_back(Case::changesRequested{std::move(askingForChanges)});
  if (!facts.discussionsResolved || status == "discussions_not_resolved")
    blockers.emplace_back(Case::discussionsUnresolved{});
  if (facts.userCanMerge == false) blockers.emplace_back(Case::noMergePermission{});

  if (contains(gitLabWorkingStatuses, status)) {
    if (blockers.empty()) return ReviewReadiness{Verdict::computing, {Case::computing{}}, std::move(warnings)};
  } else if (contains(gitLabKnownStatuses, status)) {
    if (blockers.empty())
      return ReviewReadiness{warnings.empty() ? Verdict::mergeable : Verdict::mergeableWithWarnings, {},
                             std::move(warnings)};
  } else {
    blockers.emplace_back(Case::providerSays{status});
  }
  return ReviewReadiness{Verdict::blocked, uniqueBlockers(blockers), std::move(warnings)};
}

ReviewReadiness GitHubReadiness::evaluate(const Facts& facts) {
  if (auto closed = notOpenReadiness(facts.state)) return *closed;
  const std::string stateText = facts.mergeableState.value_or("unknown");
  const bool saysBlocked = stateText == "blocked";
  const auto& protection = facts.protection;
  const auto& requiredNames = protection.requiredChecks;
  const bool requiredVisible = protection.isFullyVisible || !requiredNames.empty();

  std::vector<ReviewBlocker> blockers;
  if (facts.isDraft || stateText == "draft") blockers.emplace_back(Case::draft{});
  if (stateText == "dirty" || facts.mergeable == false) blockers.emplace_back(Case::conflicts{});
  if (stateText == "behind") blockers.emplace_back(Case::behindTarget{});

  std::vector<std::string> blockingFailing, blockingPending, warningFailing, warningPending;
  for (const auto& check : facts.checks) {
    if (!check.isFailing() && !check.isPending()) continue;
    const bool required = check.isRequired ||
                          std::find(requiredNames.begin(), requiredNames.end(), check.name) != requiredNames.end();
    // While GitHub blocks on rules we cannot see, any failing or pending check may be the one it waits for.
    const bool blocking = required || (saysBlocked && !requiredVisible);
    auto& list = check.isFailing() ? (blocking ? blockingFailing : warningFailing)
                                   : (blocking ? blockingPending : warningPending);
    list.push_back(check.name);
  }
  if (!blockingFailing.empty()) blockers.emplace_back(Case::checksFailing{uniqueNames(blockingFailing)});
  if (!blockingPending.empty()) blockers.emplace_back(Case::checksPending{uniqueNames(blockingPending)});

  std::vector<std::string> missing;
  for (const auto& name : uniqueNames(requiredNames)) {
    const bool present = std::any_of(facts.checks.begin(), facts.checks.end(),
                                     [&](const ReviewCheck& check) { return check.name == name; });
    if (!present) missing.push_back(name);
  }
  std::sort(missing.begin(), missing.end());
  if (!missing.empty()) blockers.emplace_back(Case::requiredChecksMissing{std::move(missing)});

  std::vector<ReviewBlocker> warnings;
  if (!warningFailing.empty()) warnings.emplace_back(Case::checksFailing{uniqueNames(warningFailing)});
  if (!warningPending.empty()) warnings.emplace_back(Case::checksPending{uniqueNames(warningPending)});

  const auto given = facts.approvals.given();
  if (facts.approvals.required && *facts.approvals.required > given)
    blockers.emplace_back(Case::approvalsMissing{facts.approvals.required, given});
  if (auto logins = loginsAskingForChanges(facts.reviewers); !logins.empty())
    (saysBlocked ? blockers : warnings).emplace_back(Case::changesRequested{std::move(logins)});

  if (saysBlocked) {
    if (protection.requiresCodeOwnerReview) blockers.emplace_back(Case::codeOwnerReviewRequired{});
    if (protection.requiresConversationResolution && facts.unresolvedDiscussions != 0)
      blockers.emplace_back(Case::discussionsUnresolved{facts.unresolvedDiscussions});
    if (blockers.empty()) {
      if (!facts.approvals.required && protection.isProtected)
        blockers.emplace_back(Case::approvalsMissing{std::nullopt, given});
      else
        blockers.emplace_back(Case::providerSays{stateText});
    }
  }
  if (facts.repositoryAccess == ReviewAccess::Level::read) blockers.emplace_back(Case::noMergePermission{});

  if (!blockers.empty()) return ReviewReadiness{Verdict::blocked, std::move(blockers), std::move(warnings)};
  if (!facts.mergeable || stateText == "unknown")
    return ReviewReadiness{Verdict::computing, {Case::computing{}}, std::move(warnings)};
  if (stateText == "clean" || stateText == "has_hooks")
    return ReviewReadiness{warnings.empty() ? Verdict::mergeable : Verdict::mergeableWithWarnings, {},
                           std::move(warnings)};
  if (stateText == "unstable") return ReviewReadiness{Verdict::mergeableWithWarnings, {}, std::move(warnings)};
  return ReviewReadiness{Verdict::blocked, {Case::providerSays{stateText}}, std::move(warnings)};
}

}  // namespace qv::cicd
