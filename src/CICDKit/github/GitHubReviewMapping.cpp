// GitHub's review answers mapped onto the review model.
#include "CICDKit/github/GitHubReviewMapping.h"

#include <algorithm>
#include <unordered_map>

#include "CICDKit/ProviderSupport.h"
#include "core/Text.h"

namespace qv::cicd::github {

namespace {

bool isSet(const std::optional<bool>& flag) { return flag.value_or(false); }

bool isSet(const std::optional<GHEnabled>& setting) { return setting && isSet(setting->enabled); }

void appendNames(std::vector<std::string>& names, const std::optional<GHRequiredChecks>& checks) {
  if (!checks) return;
  for (const auto& context : checks->contexts.value_or(std::vector<std::string>{})) names.push_back(context);
  for (const auto& check : checks->checks.value_or(std::vector<GHRequiredCheck>{})) names.push_back(check.context);
}

std::string loginOf(const std::optional<GHUserRef>& user) { return user ? user->login : ""; }

std::optional<ReviewDecision> decisionOf(std::string_view state) {
  if (state == "APPROVED") return ReviewDecision::approved;
  if (state == "CHANGES_REQUESTED") return ReviewDecision::changesRequested;
  if (state == "DISMISSED") return ReviewDecision::dismissed;
  if (state == "COMMENTED") return ReviewDecision::commented;
  return std::nullopt;
}

}  // namespace

std::vector<ReviewSummary> filterForViewer(std::vector<ReviewSummary> summaries, ReviewFilter filter,
                                           std::string_view login) {
  const auto viewer = qv::text::lower(login);
  const auto isViewer = [&](const std::string& name) { return qv::text::lower(name) == viewer; };
  std::erase_if(summaries, [&](const ReviewSummary& summary) {
    if (filter == ReviewFilter::mine) return !isViewer(summary.author);
    if (filter == ReviewFilter::awaitingMyReview)
      return std::none_of(summary.requestedReviewers.begin(), summary.requestedReviewers.end(), isViewer);
    return false;
  });
  return summaries;
}

ReviewProtection combinedProtection(const std::optional<GHBranch>& branch, const std::vector<GHRule>& rules,
                                    const std::optional<GHProtection>& classic) {
  const bool branchProtected = branch && isSet(branch->isProtected);
  const auto& summaryChecks =
      branch && branch->protection ? branch->protection->requiredStatusChecks : std::optional<GHRequiredChecks>{};
  ReviewProtection protection;
  protection.isProtected = branchProtected || !rules.empty();
  protection.isFullyVisible = !(branchProtected && !classic);

  std::vector<std::string> names;
  appendNames(names, summaryChecks);
  if (classic) appendNames(names, classic->requiredStatusChecks);

  if (summaryChecks && summaryChecks->strict)
    protection.requiresUpToDate = *summaryChecks->strict;
  else if (classic && classic->requiredStatusChecks)
    protection.requiresUpToDate = isSet(classic->requiredStatusChecks->strict);

  std::optional<std::int64_t> approvals;
  if (classic) {
    const auto& reviews = classic->requiredPullRequestReviews;
    approvals = reviews ? reviews->requiredApprovingReviewCount.value_or(0) : 0;
    protection.requiresCodeOwnerReview = reviews && isSet(reviews->requireCodeOwnerReviews);
    protection.requiresConversationResolution = isSet(classic->requiredConversationResolution);
    protection.requiresLinearHistory = isSet(classic->requiredLinearHistory);
    protection.requiresSignedCommits = isSet(classic->requiredSignatures);
  }
  for (const auto& rule : rules) {
    const auto& parameters = rule.parameters;
    if (rule.type == "pull_request") {
      const auto count = parameters ? parameters->requiredApprovingReviewCount.value_or(0) : 0;
      approvals = std::max(approvals.value_or(0), count);
      if (parameters && isSet(parameters->requireCodeOwnerReview)) protection.requiresCodeOwnerReview = true;
      if (parameters && isSet(parameters->requiredReviewThreadResolution))
        protection.requiresConversationResolution = true;
    } else if (rule.type == "required_status_checks") {
      if (parameters)
        for (const auto& check : parameters->requiredStatusChecks.value_or(std::vector<GHRuleCheck>{}))
          names.push_back(check.context);
      if (parameters && isSet(parameters->strictRequiredStatusChecksPolicy)) protection.requiresUpToDate = true;
    } else if (rule.type == "required_linear_history") {
      protection.requiresLinearHistory = true;
    } else if (rule.type == "required_signatures") {
      protection.requiresSignedCommits = true;
    }
  }
  // An unprotected branch requires no approval; a protected one whose rules went unread may.
  if (!branchProtected && !approvals) approvals = 0;
  protection.requiredApprovals = approvals;
  protection.requiredChecks = uniqueNames(names);
  return protection;
}

std::vector<ReviewerState> reviewerStates(const std::vector<GHReview>& reviews,
                                          const std::vector<std::string>& requested, std::string_view author) {
  std::vector<ReviewerState> states;
  std::unordered_map<std::string, std::size_t> indexOf;
  const auto entry = [&](const std::string& login) -> ReviewerState& {
    const auto [found, added] = indexOf.try_emplace(login, states.size());
    if (added) states.push_back(ReviewerState{login, ReviewDecision::pending, std::nullopt, std::nullopt});
    return states[found->second];
  };
  for (const auto& review : reviews) {
    if (!review.user || review.user->login == author) continue;
    const auto decision = decisionOf(review.state);
    if (!decision) continue;
    // A comment-only review never hides an earlier standing.
    if (*decision == ReviewDecision::commented && indexOf.contains(review.user->login)) continue;
    entry(review.user->login) = ReviewerState{review.user->login, *decision, timestampOf(review.submittedAt), std::nullopt};
  }
  for (const auto& login : requested) entry(login) = ReviewerState{login, ReviewDecision::pending, std::nullopt, std::nullopt};
  return states;
}

std::optional<ThreadPage> readThreadPage(const qv::Bytes& body) {
  auto decoded = decodeGitHubReview<GHReviewThreadsResponse>(body);
  if (!decoded || !decoded->data || !decoded->data->repository || !decoded->data->repository->pullRequest)
    return std::nullopt;
  const auto& threads = decoded->data->repository->pullRequest->reviewThreads;
  const auto unresolved = std::count_if(threads.nodes.begin(), threads.nodes.end(),
                                        [](const GHThread& thread) { return !thread.isResolved; });
  return ThreadPage{static_cast<std::int64_t>(unresolved), threads.pageInfo.hasNextPage, threads.pageInfo.endCursor};
}

ReviewComment lineComment(const GHReviewComment& comment) {
  ReviewComment value;
  value.id = "line-" + std::to_string(comment.id);
  value.author = loginOf(comment.user);
  value.body = comment.body.value_or("");
  value.createdAt = timestampOf(comment.createdAt);
  value.kind = ReviewCommentKindCase::inline_{comment.path.value_or(""), comment.line ? comment.line : comment.originalLine};
  value.threadID = std::to_string(comment.inReplyToID.value_or(comment.id));
  value.isReply = comment.inReplyToID.has_value();
  return value;
}

std::optional<ReviewComment> reviewSummaryComment(const GHReview& review) {
  const auto decision = decisionOf(review.state);
  const auto body = review.body.value_or("");
  if (!decision || (*decision == ReviewDecision::commented && body.empty())) return std::nullopt;
  return ReviewComment{"review-" + std::to_string(review.id),
                       loginOf(review.user),
                       body,
                       timestampOf(review.submittedAt),
                       ReviewCommentKindCase::review{*decision},
                       std::nullopt,
                       false};
}

std::vector<ReviewComment> conversationComments(const std::vector<GHIssueComment>& comments,
                                                const std::vector<GHReviewComment>& lineComments,
                                                const std::vector<GHReview>& reviews) {
  std::vector<ReviewComment> all;
  for (const auto& comment : comments)
    all.push_back(ReviewComment{"issue-" + std::to_string(comment.id), loginOf(comment.user), comment.body.value_or(""),
                                timestampOf(comment.createdAt), ReviewCommentKindCase::general{}, std::nullopt, false});
  for (const auto& comment : lineComments) all.push_back(lineComment(comment));
  for (const auto& review : reviews)
    if (auto comment = reviewSummaryComment(review)) all.push_back(std::move(*comment));
  std::stable_sort(all.begin(), all.end(), [](const ReviewComment& a, const ReviewComment& b) {
    return a.createdAt.has_value() < b.createdAt.has_value() || (a.createdAt && b.createdAt && *a.createdAt < *b.createdAt);
  });
  return all;
}

}  // namespace qv::cicd::github
