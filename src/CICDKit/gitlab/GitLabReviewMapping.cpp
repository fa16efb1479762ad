// GitLab's merge-request answers mapped onto the review model.
#include <algorithm>
#include <charconv>

#include "CICDKit/ProviderSupport.h"
#include "CICDKit/gitlab/GitLabReviewProvider.h"
#include "CICDKit/gitlab/GitLabStatus.h"
#include "CICDKit/reviews/MergeReadinessRules.h"
#include "core/Integers.h"

namespace qv::cicd::gitlab {

namespace {

ReviewState stateOf(const std::string& state) {
  if (state == "merged") return ReviewState::merged;
  if (state == "closed") return ReviewState::closed;
  if (state == "locked") return ReviewState::locked;
  return ReviewState::open;
}

ReviewDecision decisionOf(const std::optional<std::string>& state) {
  if (state == "approved") return ReviewDecision::approved;
  if (state == "requested_changes") return ReviewDecision::changesRequested;
  if (state == "reviewed") return ReviewDecision::commented;
  return ReviewDecision::pending;
}

// The digits of the text in order, read as one number: "1000+" gives 1000.
std::optional<std::int64_t> digitsOf(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string digits;
  for (const char c : *text)
    if (c >= '0' && c <= '9') digits.push_back(c);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Lines of a patch starting with "+" and with "-"; a trailing line feed leaves an empty piece that counts as neither.
std::pair<std::int64_t, std::int64_t> lineCounts(std::string_view patch) {
  std::int64_t added = 0, removed = 0;
  std::size_t start = 0;
  while (start <= patch.size()) {
    const auto end = std::min(patch.find('\n', start), patch.size());
    if (end > start) {
      if (patch[start] == '+') ++added;
      if (patch[start] == '-') ++removed;
    }
    start = end + 1;
  }
  return {added, removed};
}

}  // namespace

ReviewSummary makeReviewSummary(const GLMergeRequest& request) {
  ReviewSummary summary;
  summary.number = request.iid;
  summary.title = request.title;
  summary.author = request.author ? request.author->username : "";
  summary.sourceBranch = request.sourceBranch;
  summary.targetBranch = request.targetBranch;
  summary.isDraft = request.draft.value_or(request.workInProgress.value_or(false));
  for (const auto& label : request.labels.value_or(std::vector<std::string>{}))
    summary.labels.push_back(ReviewLabel{label, std::nullopt});
  summary.state = stateOf(request.state);
  summary.createdAt = timestampOf(request.createdAt);
  summary.updatedAt = timestampOf(request.updatedAt);
  summary.webURL = httpsURL(request.webURL);
  for (const auto& reviewer : request.reviewers.value_or(std::vector<GLUserRef>{}))
    summary.requestedReviewers.push_back(reviewer.username);
  summary.isFromFork = request.sourceProjectID && request.sourceProjectID != request.targetProjectID;
  return summary;
}

ReviewCommit makeReviewCommit(const GLCommit& commit) {
  auto date = timestampOf(commit.authoredDate);
  if (!commit.authoredDate) date = timestampOf(commit.createdAt);
  auto commitValue =
      ReviewCommit::make(commit.id, commit.message.value_or(commit.title.value_or("")), commit.authorName.value_or(""), date);
  // GitLab's titles end at the first line feed, carriage return or not.
  commitValue.title = commitValue.message.substr(0, commitValue.message.find('\n'));
  return commitValue;
}

void sortCommitsOldestFirst(std::vector<ReviewCommit>& commits) {
  std::stable_sort(commits.begin(), commits.end(), [](const ReviewCommit& a, const ReviewCommit& b) {
    return a.date.has_value() < b.date.has_value() || (a.date && b.date && *a.date < *b.date);
  });
}

ReviewFile makeReviewFile(const GLDiff& diff) {
  ReviewFile file;
  file.path = diff.newPath;
  const bool renamed = diff.renamedFile.value_or(false);
  file.change = diff.newFile.value_or(false)       ? ReviewFile::Change::added
                : diff.deletedFile.value_or(false) ? ReviewFile::Change::removed
                : renamed                          ? ReviewFile::Change::renamed
                                                   : ReviewFile::Change::modified;
  if (renamed) file.previousPath = diff.oldPath;
  const bool withheld = diff.tooLarge.value_or(false) || diff.collapsed.value_or(false) || !diff.diff ||
                        diff.diff->empty();
  if (!withheld) {
    const auto [added, removed] = lineCounts(*diff.diff);
    file.patch = diff.diff;
    file.additions = added;
    file.deletions = removed;
  }
  return file;
}

std::vector<ReviewComment> makeReviewComments(const std::vector<GLDiscussion>& discussions) {
  std::vector<ReviewComment> comments;
  for (const auto& discussion : discussions) {
    std::optional<std::string> threadID;
    if (!discussion.individualNote.value_or(false)) threadID = discussion.id;
    std::size_t index = 0;
    for (const auto& note : discussion.notes) {
      if (note.system.value_or(false)) continue;
      ReviewComment comment;
      comment.id = "note-" + std::to_string(note.id);
      comment.author = note.author ? note.author->username : "";
      comment.body = note.body.value_or("");
      comment.createdAt = timestampOf(note.createdAt);
      if (note.type == "DiffNote" && note.position && note.position->newPath)
        comment.kind = ReviewCommentKindCase::inline_{*note.position->newPath,
                                                      note.position->newLine ? note.position->newLine
                                                                             : note.position->oldLine};
      comment.threadID = threadID;
      comment.isReply = index++ > 0;
      comments.push_back(std::move(comment));
    }
  }
  return comments;
}

std::vector<ReviewerState> reviewerStates(const std::optional<std::vector<GLReviewer>>& reviewers,
                                          const std::vector<std::string>& requested,
                                          const std::vector<std::string>& approvedBy) {
  std::vector<ReviewerState> states;
  const auto stateOfLogin = [&](const std::string& login) -> ReviewerState& {
    for (auto& state : states)
      if (state.login == login) return state;
    return states.emplace_back(ReviewerState{login, ReviewDecision::pending, std::nullopt, std::nullopt});
  };
  if (reviewers) {
    for (const auto& reviewer : *reviewers) {
      auto& state = stateOfLogin(reviewer.user.username);
      state.decision = decisionOf(reviewer.state);
      state.userID = reviewer.user.id;
    }
  } else {
    for (const auto& login : requested) stateOfLogin(login);
  }
  for (const auto& login : approvedBy) stateOfLogin(login).decision = ReviewDecision::approved;
  return states;
}

std::vector<ReviewCheck> makeChecks(const std::vector<GLJob>& jobs, std::optional<std::int64_t> pipelineID,
                                    const ReviewProject& project) {
  std::vector<ReviewCheck> checks;
  for (const auto& job : jobs) {
    ReviewCheck check;
    check.id = "job-" + std::to_string(job.id);
    check.name = job.name;
    check.group = job.stage;
    check.status = job.status ? gitLabCIStatus(*job.status) : domain::CIStatus::attention;
    check.providerStatus = job.status.value_or("unknown");
    check.allowsFailure = job.allowFailure.value_or(false);
    check.isRequired = project.requiresPassingPipeline && !check.allowsFailure;
    check.detailsURL = httpsURL(job.webURL);
    if (pipelineID)
      check.run = domain::CIRunAddress{project.accountID, domain::CIPipelineID{"gitlab-ci"},
                                       domain::CIProjectID{project.id}, domain::CIRunID{std::to_string(*pipelineID)},
                                       domain::CIJobID{std::to_string(job.id)}};
    checks.push_back(std::move(check));
  }
  sortChecksByUrgency(checks);
  return checks;
}

ReviewDetail makeReviewDetail(const GLMergeRequest& request, const std::optional<GLApprovals>& approvals,
                              const std::optional<std::vector<GLReviewer>>& reviewers,
                              const std::vector<GLJob>& jobs, bool targetProtected, const ReviewProject& project) {
  ReviewDetail detail;
  detail.summary = makeReviewSummary(request);
  std::vector<std::string> approvers;
  if (approvals)
    for (const auto& approver : approvals->approvedBy.value_or(std::vector<GLApprover>{}))
      approvers.push_back(approver.user.username);
  detail.reviewers = reviewerStates(reviewers, detail.summary.requestedReviewers, approvers);
  std::optional<std::int64_t> required;
  if (approvals)
    required = approvals->approvalsRequired
                   ? *approvals->approvalsRequired
                   : qv::saturatingAdd(approvals->approvalsLeft.value_or(0), static_cast<std::int64_t>(approvers.size()));
  detail.approvals = ReviewApprovals{required, approvers};
  const auto pipelineID = request.headPipeline ? std::optional(request.headPipeline->id) : std::nullopt;
  detail.checks = makeChecks(jobs, pipelineID, project);

  auto& protection = detail.protection;
  protection.isProtected = targetProtected;
  if (project.requiresPassingPipeline)
    for (const auto& check : detail.checks)
      if (!check.allowsFailure) protection.requiredChecks.push_back(check.name);
  protection.requiredApprovals = required;
  protection.requiresConversationResolution = project.requiresResolvedDiscussions;
  protection.isFullyVisible = approvals.has_value();

  GitLabReadiness::Facts facts;
  facts.state = detail.summary.state;
  facts.isDraft = detail.summary.isDraft;
  facts.detailedStatus = request.detailedMergeStatus;
  facts.hasConflicts = request.hasConflicts.value_or(false);
  facts.discussionsResolved = request.blockingDiscussionsResolved.value_or(true);
  facts.approvals = detail.approvals;
  facts.reviewers = detail.reviewers;
  facts.checks = detail.checks;
  facts.requiresPassingPipeline = project.requiresPassingPipeline;
  if (request.user) facts.userCanMerge = request.user->canMerge;
  detail.readiness = GitLabReadiness::evaluate(facts);

  detail.body = request.description.value_or("");
  detail.headSHA = request.sha.value_or("");
  detail.changedFiles = digitsOf(request.changesCount);
  detail.providerMergeStatus = request.detailedMergeStatus.value_or("unchecked");
  if (request.mergeWhenPipelineSucceeds.value_or(false)) {
    ReviewAutoMerge autoMerge;
    if (request.squash.value_or(false)) autoMerge.method = ReviewMergeMethod::squash;
    if (request.mergeUser) autoMerge.enabledBy = request.mergeUser->username;
    detail.autoMerge = autoMerge;
  }
  return detail;
}

}  // namespace qv::cicd::gitlab
