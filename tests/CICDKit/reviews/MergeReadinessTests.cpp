// Both hosts' merge readiness rules over tables of facts.
#include <gtest/gtest.h>

#include "CICDKit/reviews/MergeReadinessRules.h"

namespace qv::cicd {
namespace {

namespace Case = ReviewBlockerCase;
using domain::CIStatus;
using Verdict = ReviewReadiness::Verdict;
using Blockers = std::vector<ReviewBlocker>;

ReviewCheck check(std::string name, CIStatus status, bool allowsFailure = false, bool isRequired = false) {
  ReviewCheck value;
  value.id = "job-" + name;
  value.name = std::move(name);
  value.status = status;
  value.allowsFailure = allowsFailure;
  value.isRequired = isRequired;
  return value;
}

ReviewerState reviewer(std::string login, ReviewDecision decision) { return {std::move(login), decision, {}, {}}; }

struct GitLabCase {
  std::string_view name;
  std::function<void(GitLabReadiness::Facts&)> change;
  ReviewReadiness expected;
};

TEST(GitLabReadiness, Table) {
  const GitLabCase cases[] = {
      {"closed ignores everything else",
       [](auto& f) {
         f.state = ReviewState::closed;
         f.hasConflicts = true;
         f.checks = {check("unit", CIStatus::failed)};
         f.approvals = {2, {}};
       },
       {Verdict::notOpen, {Case::closed{}}, {}}},
      {"merged", [](auto& f) { f.state = ReviewState::merged; }, {Verdict::notOpen, {Case::merged{}}, {}}},
      {"locked", [](auto& f) { f.state = ReviewState::locked; }, {Verdict::blocked, {Case::locked{}}, {}}},
      {"absent status computes", [](auto& f) { f.detailedStatus.reset(); },
       {Verdict::computing, {Case::computing{}}, {}}},
      {"checking draft is blocked", [](auto& f) { f.detailedStatus = "checking", f.isDraft = true; },
       {Verdict::blocked, {Case::draft{}}, {}}},
      {"mergeable", [](auto&) {}, {Verdict::mergeable, {}, {}}},
      {"tolerated failure warns", [](auto& f) { f.checks = {check("lint", CIStatus::failed, true)}; },
       {Verdict::mergeableWithWarnings, {}, {Case::checksFailing{{"lint"}}}}},
      {"ungated failures warn",
       [](auto& f) { f.checks = {check("unit", CIStatus::failed), check("e2e", CIStatus::running)}; },
       {Verdict::mergeableWithWarnings, {}, {Case::checksFailing{{"unit"}}, Case::checksPending{{"e2e"}}}}},
      {"gated failures block",
       [](auto& f) {
         f.requiresPassingPipeline = true;
         f.checks = {check("unit", CIStatus::failed), check("e2e", CIStatus::running),
                     check("lint", CIStatus::cancelled, true)};
       },
       {Verdict::blocked,
        {Case::checksFailing{{"unit"}}, Case::checksPending{{"e2e"}}},
        {Case::checksFailing{{"lint"}}}}},
      {"ci_must_pass without checks", [](auto& f) { f.detailedStatus = "ci_must_pass"; },
       {Verdict::blocked, {Case::requiredChecksMissing{}}, {}}},
      {"ci_still_running without checks", [](auto& f) { f.detailedStatus = "ci_still_running"; },
       {Verdict::mergeable, {}, {}}},
      {"repeated job names",
       [](auto& f) {
         f.detailedStatus = "ci_still_running";
         f.checks = {check("unit", CIStatus::failed), check("unit", CIStatus::failed)};
       },
       {Verdict::blocked, {Case::checksFailing{{"unit"}}}, {}}},
      {"too few approvals", [](auto& f) { f.approvals = {2, {"ann"}}; },
       {Verdict::blocked, {Case::approvalsMissing{2, 1}}, {}}},
      {"enough approvals", [](auto& f) { f.approvals = {1, {"ann"}}; }, {Verdict::mergeable, {}, {}}},
      {"not_approved despite the counts",
       [](auto& f) {
         f.approvals = {1, {"ann"}};
         f.detailedStatus = "not_approved";
       },
       {Verdict::blocked, {Case::approvalsMissing{1, 1}}, {}}},
      {"not_approved without a count", [](auto& f) { f.detailedStatus = "not_approved"; },
       {Verdict::blocked, {Case::approvalsMissing{std::nullopt, 0}}, {}}},
      {"requested_changes with nobody asking", [](auto& f) { f.detailedStatus = "requested_changes"; },
       {Verdict::blocked, {Case::changesRequested{}}, {}}},
      {"a reviewer asks for changes",
       [](auto& f) {
         f.reviewers = {reviewer("bo", ReviewDecision::approved), reviewer("cy", ReviewDecision::changesRequested)};
       },
       {Verdict::blocked, {Case::changesRequested{{"cy"}}}, {}}},
      {"discussions", [](auto& f) { f.discussionsResolved = false; },
       {Verdict::blocked, {Case::discussionsUnresolved{}}, {}}},
      {"merge permission absent", [](auto& f) { f.userCanMerge.reset(); }, {Verdict::mergeable, {}, {}}},
      {"no merge permission comes after the other findings",
       [](auto& f) {
         f.userCanMerge = false;
         f.discussionsResolved = false;
         f.hasConflicts = true;
       },
       {Verdict::blocked, {Case::conflicts{}, Case::discussionsUnresolved{}, Case::noMergePermission{}}, {}}},
      {"unknown status", [](auto& f) { f.detailedStatus = "frozen_by_admin"; },
       {Verdict::blocked, {Case::providerSays{"frozen_by_admin"}}, {}}},
      {"unknown status on a draft",
       [](auto& f) {
         f.detailedStatus = "frozen_by_admin";
         f.isDraft = true;
       },
       {Verdict::blocked, {Case::draft{}, Case::providerSays{"frozen_by_admin"}}, {}}},
      {"status letter case matters", [](auto& f) { f.detailedStatus = "Mergeable"; },
       {Verdict::blocked, {Case::providerSays{"Mergeable"}}, {}}},
      {"not_open on an open request", [](auto& f) { f.detailedStatus = "not_open"; }, {Verdict::mergeable, {}, {}}},
      {"draft status and flag give one blocker",
       [](auto& f) {
         f.detailedStatus = "draft_status";
         f.isDraft = true;
       },
       {Verdict::blocked, {Case::draft{}}, {}}},
      {"conflict and rebase", [](auto& f) { f.detailedStatus = "need_rebase"; },
       {Verdict::blocked, {Case::behindTarget{}}, {}}},
  };
  for (const auto& c : cases) {
    GitLabReadiness::Facts facts;
    facts.detailedStatus = "mergeable";
    facts.userCanMerge = true;
    c.change(facts);
    EXPECT_EQ(GitLabReadiness::evaluate(facts), c.expected) << c.name;
  }
}

struct GitHubCase {
  std::string_view name;
  std::function<void(GitHubReadiness::Facts&)> change;
  ReviewReadiness expected;
};

TEST(GitHubReadiness, Table) {
  const GitHubCase cases[] = {
      {"closed with failing checks",
       [](auto& f) {
         f.state = ReviewState::closed;
         f.checks = {check("unit", CIStatus::failed, false, true)};
       },
       {Verdict::notOpen, {Case::closed{}}, {}}},
      {"merged", [](auto& f) { f.state = ReviewState::merged; }, {Verdict::notOpen, {Case::merged{}}, {}}},
      {"locked", [](auto& f) { f.state = ReviewState::locked; }, {Verdict::blocked, {Case::locked{}}, {}}},
      {"nothing known yet",
       [](auto& f) {
         f.mergeable.reset();
         f.mergeableState.reset();
         f.repositoryAccess = ReviewAccess::Level::unknown;
       },
       {Verdict::computing, {Case::computing{}}, {}}},
      {"draft", [](auto& f) { f.isDraft = true, f.mergeableState = "draft"; }, {Verdict::blocked, {Case::draft{}}, {}}},
      {"draft not computed yet",
       [](auto& f) {
         f.isDraft = true;
         f.mergeable.reset();
         f.mergeableState = "unknown";
       },
       {Verdict::blocked, {Case::draft{}}, {}}},
      {"not mergeable though clean", [](auto& f) { f.mergeable = false; },
       {Verdict::blocked, {Case::conflicts{}}, {}}},
      {"dirty", [](auto& f) { f.mergeableState = "dirty"; }, {Verdict::blocked, {Case::conflicts{}}, {}}},
      {"behind", [](auto& f) { f.mergeableState = "behind"; }, {Verdict::blocked, {Case::behindTarget{}}, {}}},
      {"optional failure warns", [](auto& f) { f.checks = {check("lint", CIStatus::failed)}; },
       {Verdict::mergeableWithWarnings, {}, {Case::checksFailing{{"lint"}}}}},
      {"required check running", [](auto& f) { f.checks = {check("build", CIStatus::running, false, true)}; },
       {Verdict::blocked, {Case::checksPending{{"build"}}}, {}}},
      {"blocked while the rules are hidden",
       [](auto& f) {
         f.mergeableState = "blocked";
         f.checks = {check("lint", CIStatus::failed)};
       },
       {Verdict::blocked, {Case::checksFailing{{"lint"}}}, {}}},
      {"blocked with visible rules: optional failure still warns",
       [](auto& f) {
         f.mergeableState = "blocked";
         f.protection.isFullyVisible = true;
         f.checks = {check("lint", CIStatus::failed)};
       },
       {Verdict::blocked, {Case::providerSays{"blocked"}}, {Case::checksFailing{{"lint"}}}}},
      {"allowed failure and pending", [](auto& f) {
         f.checks = {check("a", CIStatus::failed, true), check("b", CIStatus::running, true)};
       },
       {Verdict::mergeableWithWarnings, {}, {Case::checksPending{{"b"}}}}},
      {"repeated failing names",
       [](auto& f) { f.checks = {check("u", CIStatus::failed, false, true), check("u", CIStatus::cancelled, false, true)}; },
       {Verdict::blocked, {Case::checksFailing{{"u"}}}, {}}},
      {"required check missing",
       [](auto& f) {
         f.protection.requiredChecks = {"lint", "build"};
         f.checks = {check("build", CIStatus::succeeded)};
       },
       {Verdict::blocked, {Case::requiredChecksMissing{{"lint"}}}, {}}},
      {"missing names sorted by code point", [](auto& f) { f.protection.requiredChecks = {"zeta", "Beta", "alpha"}; },
       {Verdict::blocked, {Case::requiredChecksMissing{{"Beta", "alpha", "zeta"}}}, {}}},
      {"too few approvals", [](auto& f) { f.approvals = {2, {"ann"}}; },
       {Verdict::blocked, {Case::approvalsMissing{2, 1}}, {}}},
      {"required zero", [](auto& f) { f.approvals = {0, {}}; }, {Verdict::mergeable, {}, {}}},
      {"blocked on a protected branch without a count",
       [](auto& f) {
         f.mergeableState = "blocked";
         f.protection.isProtected = true;
         f.approvals = {std::nullopt, {"ann"}};
       },
       {Verdict::blocked, {Case::approvalsMissing{std::nullopt, 1}}, {}}},
      {"blocked with the count met",
       [](auto& f) {
         f.mergeableState = "blocked";
         f.protection.isProtected = true;
         f.approvals = {1, {"ann"}};
       },
       {Verdict::blocked, {Case::providerSays{"blocked"}}, {}}},
      {"unprotected and blocked", [](auto& f) { f.mergeableState = "blocked"; },
       {Verdict::blocked, {Case::providerSays{"blocked"}}, {}}},
      {"three unresolved",
       [](auto& f) {
         f.mergeableState = "blocked";
         f.protection.requiresConversationResolution = true;
         f.unresolvedDiscussions = 3;
       },
       {Verdict::blocked, {Case::discussionsUnresolved{3}}, {}}},
      {"unresolved count unknown",
       [](auto& f) {
         f.mergeableState = "blocked";
         f.protection.requiresConversationResolution = true;
       },
       {Verdict::blocked, {Case::discussionsUnresolved{}}, {}}},
      {"none unresolved",
       [](auto& f) {
         f.mergeableState = "blocked";
         f.protection.requiresConversationResolution = true;
         f.unresolvedDiscussions = 0;
       },
       {Verdict::blocked, {Case::providerSays{"blocked"}}, {}}},
      {"code owner",
       [](auto& f) {
         f.mergeableState = "blocked";
         f.protection.requiresCodeOwnerReview = true;
       },
       {Verdict::blocked, {Case::codeOwnerReviewRequired{}}, {}}},
      {"changes requested on a clean request", [](auto& f) { f.reviewers = {reviewer("cy", ReviewDecision::changesRequested)}; },
       {Verdict::mergeableWithWarnings, {}, {Case::changesRequested{{"cy"}}}}},
      {"changes requested on a blocked request",
       [](auto& f) {
         f.mergeableState = "blocked";
         f.reviewers = {reviewer("cy", ReviewDecision::changesRequested)};
       },
       {Verdict::blocked, {Case::changesRequested{{"cy"}}}, {}}},
      {"unstable", [](auto& f) { f.mergeableState = "unstable"; }, {Verdict::mergeableWithWarnings, {}, {}}},
      {"has_hooks", [](auto& f) { f.mergeableState = "has_hooks"; }, {Verdict::mergeable, {}, {}}},
      {"unknown word", [](auto& f) { f.mergeableState = "frozen"; },
       {Verdict::blocked, {Case::providerSays{"frozen"}}, {}}},
      {"read access", [](auto& f) { f.repositoryAccess = ReviewAccess::Level::read; },
       {Verdict::blocked, {Case::noMergePermission{}}, {}}},
      {"read access comes last",
       [](auto& f) {
         f.repositoryAccess = ReviewAccess::Level::read;
         f.mergeableState = "blocked";
       },
       {Verdict::blocked, {Case::providerSays{"blocked"}, Case::noMergePermission{}}, {}}},
  };
  for (const auto& c : cases) {
    GitHubReadiness::Facts facts;
    facts.mergeable = true;
    facts.mergeableState = "clean";
    facts.repositoryAccess = ReviewAccess::Level::write;
    c.change(facts);
    EXPECT_EQ(GitHubReadiness::evaluate(facts), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace qv::cicd
