// GitHub's review answers mapped onto the review model.
#include "CICDKit/github/GitHubReviewMapping.h"

#include <algorithm>
#include <unordered_map>

#include "CICDKit/ProviderSupport.h"
#include "CICDKit/github/GitHubStatus.h"
#include "CICDKit/reviews/CodeReviewProvider.h"
#include "CICDKit/reviews/WholeNumber.h"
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

std::vector<ReviewLabel> labelsOf(const std::optional<std::vector<GHLabel>>& labels) {
  std::vector<ReviewLabel> mapped;
  for (const auto& label : labels.value_or(std::vector<GHLabel>{})) mapped.push_back(ReviewLabel::make(label.name, label.color));
  return mapped;
}

ReviewState stateOf(const std::string& state, bool merged) {
  if (merged) return ReviewState::merged;
  return state == "closed" ? ReviewState::closed : ReviewState::open;
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The leading decimal digits of the text.
std::string_view leadingDigits(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  return text.substr(0, end);
}

// The workflow run, and job, an Actions link names: ".../actions/runs/<run>[.../job/<job>]".
std::optional<domain::CIRunAddress> runAddressOf(std::string_view link,
                                                 const std::unordered_map<std::int64_t, std::int64_t>& workflows,
                                                 const ReviewProject& project) {
  constexpr std::string_view marker = "/actions/runs/";
  const auto at = link.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const auto rest = link.substr(at + marker.size());
  const auto run = wholeNumber(leadingDigits(rest));
  if (!run) return std::nullopt;
  const auto workflow = workflows.find(*run);
  if (workflow == workflows.end()) return std::nullopt;
  domain::CIRunAddress address{project.accountID, domain::CIPipelineID{std::to_string(workflow->second)},
                               domain::CIProjectID{project.id}, domain::CIRunID{std::to_string(*run)}, std::nullopt};
  if (const auto job = rest.find("/job/"); job != std::string_view::npos)
    if (const auto digits = leadingDigits(rest.substr(job + 5)); !digits.empty())
      address.job = domain::CIJobID{std::string(digits)};
  return address;
}

domain::CIStatus commitStatusOf(std::string_view state) {
  if (state == "success") return domain::CIStatus::succeeded;
  if (state == "failure" || state == "error") return domain::CIStatus::failed;
  if (state == "pending") return domain::CIStatus::running;
  return domain::CIStatus::attention;
}

// The fields a pull request and a search hit carry alike.
template <class PullOrHit>
ReviewSummary sharedSummary(const PullOrHit& source, bool merged) {
  ReviewSummary summary;
  summary.number = source.number;
  summary.title = source.title;
  summary.author = loginOf(source.user);
  summary.isDraft = isSet(source.draft);
  summary.labels = labelsOf(source.labels);
  summary.state = stateOf(source.state, merged);
  summary.createdAt = timestampOf(source.createdAt);
  summary.updatedAt = timestampOf(source.updatedAt);
  summary.webURL = httpsURL(source.htmlURL);
  return summary;
}

}  // namespace

std::vector<ReviewCheck> buildChecks(const std::vector<GHCheckRun>& checkRuns, const std::vector<GHStatus>& statuses,
                                     const std::vector<GHActionRun>& workflowRuns,
                                     const std::vector<std::string>& requiredChecks, const ReviewProject& project) {
  std::unordered_map<std::int64_t, std::int64_t> workflows;
  for (const auto& run : workflowRuns) workflows.try_emplace(run.id, run.workflowID);
  std::vector<ReviewCheck> checks;
  for (const auto& run : checkRuns) {
    ReviewCheck check;
    check.id = "run-" + std::to_string(run.id);
    check.name = run.name;
    if (run.app) check.group = run.app->name;
    check.status = gitHubCIStatus(viewOf(run.status), viewOf(run.conclusion));
    check.providerStatus = gitHubStatusText(viewOf(run.status), viewOf(run.conclusion));
    check.isRequired = contains(requiredChecks, run.name);
    const auto link = run.detailsURL ? run.detailsURL : run.htmlURL;
    check.detailsURL = httpsURL(link);
    if (run.output) check.summary = run.output->title;
    if (link) check.run = runAddressOf(*link, workflows, project);
    checks.push_back(std::move(check));
  }
  for (const auto& status : statuses) {
    ReviewCheck check;
    check.id = "status-" + std::to_string(status.id);
    check.name = status.context;
    check.status = commitStatusOf(status.state);
    check.providerStatus = status.state;
    check.isRequired = contains(requiredChecks, status.context);
    check.detailsURL = httpsURL(status.targetURL);
    check.summary = status.description;
    checks.push_back(std::move(check));
  }
  sortChecksByUrgency(checks);
  return checks;
}

ReviewProject makeReviewProject(const GHReviewRepository& repository, const std::optional<std::string>& scopesHeader,
                                const domain::CIAccount& account) {
  ReviewAccess access;
  if (const auto& permissions = repository.permissions)
    access.repository = isSet(permissions->admin) || isSet(permissions->maintain) || isSet(permissions->push)
                            ? ReviewAccess::Level::write
                            : ReviewAccess::Level::read;
  if (scopesHeader) {
    std::vector<std::string> scopes;
    std::string_view rest = *scopesHeader;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      auto scope = qv::text::trimSpaces(rest.substr(0, comma));
      if (!scope.empty()) scopes.push_back(std::move(scope));
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    // "public_repo" writes only where the repository is known to be public.
    access.tokenCanWrite = contains(scopes, "repo") ||
                           (contains(scopes, "public_repo") && repository.isPrivate == false);
    access.tokenScopes = std::move(scopes);
  }
  ReviewProject project;
  project.accountID = account.id;
  project.host = ReviewHost::github;
  project.id = repository.fullName;
  project.fullName = repository.fullName;
  project.defaultBranch = repository.defaultBranch.value_or("main");
  project.webURL = httpsURL(repository.htmlURL);
  project.access = std::move(access);
  return project;
}

ReviewSummary pullSummary(const GHPull& pull) {
  auto summary = sharedSummary(pull, isSet(pull.merged) || pull.mergedAt.has_value());
  summary.sourceBranch = pull.head.ref;
  summary.targetBranch = pull.base.ref;
  for (const auto& reviewer : pull.requestedReviewers.value_or(std::vector<GHUserRef>{}))
    summary.requestedReviewers.push_back(reviewer.login);
  const auto headRepository = pull.head.repo ? pull.head.repo->fullName : std::nullopt;
  const auto baseRepository = pull.base.repo ? pull.base.repo->fullName : std::nullopt;
  summary.isFromFork = headRepository && baseRepository && *headRepository != *baseRepository;
  return summary;
}

ReviewSummary searchItemSummary(const GHSearchItem& item) {
  return sharedSummary(item, item.pullRequest && item.pullRequest->mergedAt);
}

std::string searchQuery(std::string_view query, ReviewFilter filter, std::string_view login, const ReviewProject& project) {
  std::string text(query);
  // Quotes would end GitHub's own quoting of the words.
  std::replace(text.begin(), text.end(), '"', ' ');
  std::string qualifier;
  switch (filter) {
    case ReviewFilter::mine:
      qualifier = "is:open author:" + std::string(login);
      break;
    case ReviewFilter::awaitingMyReview:
      qualifier = "is:open review-requested:" + std::string(login);
      break;
    case ReviewFilter::open:
      qualifier = "is:open";
      break;
    case ReviewFilter::closed:
      qualifier = "is:closed";
      break;
  }
  return text + " repo:" + project.fullName + " is:pr " + qualifier + " in:title,body";
}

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
