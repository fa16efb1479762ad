// The GitHub REST and GraphQL answers the review mapping reads, decode-only. Keys are GitHub's own, dates
// stay GitHub's texts, a member of the wrong type fails the whole answer, absent and null read as none.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "core/Record.h"
#include "domain/CIProviderFailure.h"

namespace qv::cicd::github {

struct GHUserRef {
  std::string login;
  friend bool operator==(const GHUserRef&, const GHUserRef&) = default;
};
QV_RECORD_FIELDS(GHUserRef, qv::field("login", &GHUserRef::login))
QV_CHECK_RECORD(GHUserRef, login)

struct GHLabel {
  std::string name;
  std::optional<std::string> color;
  friend bool operator==(const GHLabel&, const GHLabel&) = default;
};
QV_RECORD_FIELDS(GHLabel, qv::field("name", &GHLabel::name), qv::field("color", &GHLabel::color))
QV_CHECK_RECORD(GHLabel, name, color)

struct GHRepositoryPermissions {
  std::optional<bool> admin;
  std::optional<bool> maintain;
  std::optional<bool> push;
  std::optional<bool> pull;
  friend bool operator==(const GHRepositoryPermissions&, const GHRepositoryPermissions&) = default;
};
QV_RECORD_FIELDS(GHRepositoryPermissions, qv::field("admin", &GHRepositoryPermissions::admin), qv::field("maintain", &GHRepositoryPermissions::maintain), qv::field("push", &GHRepositoryPermissions::push), qv::field("pull", &GHRepositoryPermissions::pull))
QV_CHECK_RECORD(GHRepositoryPermissions, admin, maintain, push, pull)

struct GHReviewRepository {
  std::string fullName;
  std::optional<std::string> defaultBranch;
  std::optional<std::string> htmlURL;
  std::optional<bool> isPrivate;
  std::optional<GHRepositoryPermissions> permissions;
  friend bool operator==(const GHReviewRepository&, const GHReviewRepository&) = default;
};
QV_RECORD_FIELDS(GHReviewRepository, qv::field("full_name", &GHReviewRepository::fullName), qv::field("default_branch", &GHReviewRepository::defaultBranch), qv::field("html_url", &GHReviewRepository::htmlURL), qv::field("private", &GHReviewRepository::isPrivate), qv::field("permissions", &GHReviewRepository::permissions))
QV_CHECK_RECORD(GHReviewRepository, fullName, defaultBranch, htmlURL, isPrivate, permissions)

struct GHRepoName {
  std::optional<std::string> fullName;
  friend bool operator==(const GHRepoName&, const GHRepoName&) = default;
};
QV_RECORD_FIELDS(GHRepoName, qv::field("full_name", &GHRepoName::fullName))
QV_CHECK_RECORD(GHRepoName, fullName)

struct GHBranchRef {
  std::string ref;
  std::string sha;
  std::optional<GHRepoName> repo;
  friend bool operator==(const GHBranchRef&, const GHBranchRef&) = default;
};
QV_RECORD_FIELDS(GHBranchRef, qv::field("ref", &GHBranchRef::ref), qv::field("sha", &GHBranchRef::sha), qv::field("repo", &GHBranchRef::repo))
QV_CHECK_RECORD(GHBranchRef, ref, sha, repo)

struct GHAutoMerge {
  std::optional<std::string> mergeMethod;
  std::optional<GHUserRef> enabledBy;
  friend bool operator==(const GHAutoMerge&, const GHAutoMerge&) = default;
};
QV_RECORD_FIELDS(GHAutoMerge, qv::field("merge_method", &GHAutoMerge::mergeMethod), qv::field("enabled_by", &GHAutoMerge::enabledBy))
QV_CHECK_RECORD(GHAutoMerge, mergeMethod, enabledBy)

struct GHPull {
  std::int64_t number = 0;
  std::string title;
  std::optional<std::string> body;
  std::string state;
  std::optional<bool> draft;
  std::optional<bool> merged;
  std::optional<std::string> mergedAt;
  std::optional<bool> mergeable;
  std::optional<std::string> mergeableState;
  std::optional<GHUserRef> user;
  std::optional<std::vector<GHLabel>> labels;
  GHBranchRef head;
  GHBranchRef base;
  std::optional<std::string> createdAt;
  std::optional<std::string> updatedAt;
  std::optional<std::string> htmlURL;
  std::optional<std::vector<GHUserRef>> requestedReviewers;
  std::optional<std::int64_t> commits;
  std::optional<std::int64_t> additions;
  std::optional<std::int64_t> deletions;
  std::optional<std::int64_t> changedFiles;
  std::optional<std::string> nodeID;
  std::optional<GHAutoMerge> autoMerge;
  friend bool operator==(const GHPull&, const GHPull&) = default;
};
QV_RECORD_FIELDS(GHPull, qv::field("number", &GHPull::number), qv::field("title", &GHPull::title), qv::field("body", &GHPull::body), qv::field("state", &GHPull::state), qv::field("draft", &GHPull::draft), qv::field("merged", &GHPull::merged), qv::field("merged_at", &GHPull::mergedAt), qv::field("mergeable", &GHPull::mergeable), qv::field("mergeable_state", &GHPull::mergeableState), qv::field("user", &GHPull::user), qv::field("labels", &GHPull::labels), qv::field("head", &GHPull::head), qv::field("base", &GHPull::base), qv::field("created_at", &GHPull::createdAt), qv::field("updated_at", &GHPull::updatedAt), qv::field("html_url", &GHPull::htmlURL), qv::field("requested_reviewers", &GHPull::requestedReviewers), qv::field("commits", &GHPull::commits), qv::field("additions", &GHPull::additions), qv::field("deletions", &GHPull::deletions), qv::field("changed_files", &GHPull::changedFiles), qv::field("node_id", &GHPull::nodeID), qv::field("auto_merge", &GHPull::autoMerge))
QV_CHECK_RECORD(GHPull, number, title, body, state, draft, merged, mergedAt, mergeable, mergeableState, user, labels, head, base, createdAt, updatedAt, htmlURL, requestedReviewers, commits, additions, deletions, changedFiles, nodeID, autoMerge)

struct GHSearchPullRequestRef {
  std::optional<std::string> mergedAt;
  friend bool operator==(const GHSearchPullRequestRef&, const GHSearchPullRequestRef&) = default;
};
QV_RECORD_FIELDS(GHSearchPullRequestRef, qv::field("merged_at", &GHSearchPullRequestRef::mergedAt))
QV_CHECK_RECORD(GHSearchPullRequestRef, mergedAt)

struct GHSearchItem {
  std::int64_t number = 0;
  std::string title;
  std::string state;
  std::optional<bool> draft;
  std::optional<GHUserRef> user;
  std::optional<std::vector<GHLabel>> labels;
  std::optional<std::string> createdAt;
  std::optional<std::string> updatedAt;
  std::optional<std::string> htmlURL;
  std::optional<GHSearchPullRequestRef> pullRequest;
  friend bool operator==(const GHSearchItem&, const GHSearchItem&) = default;
};
QV_RECORD_FIELDS(GHSearchItem, qv::field("number", &GHSearchItem::number), qv::field("title", &GHSearchItem::title), qv::field("state", &GHSearchItem::state), qv::field("draft", &GHSearchItem::draft), qv::field("user", &GHSearchItem::user), qv::field("labels", &GHSearchItem::labels), qv::field("created_at", &GHSearchItem::createdAt), qv::field("updated_at", &GHSearchItem::updatedAt), qv::field("html_url", &GHSearchItem::htmlURL), qv::field("pull_request", &GHSearchItem::pullRequest))
QV_CHECK_RECORD(GHSearchItem, number, title, state, draft, user, labels, createdAt, updatedAt, htmlURL, pullRequest)

struct GHSearchIssues {
  std::vector<GHSearchItem> items;
  friend bool operator==(const GHSearchIssues&, const GHSearchIssues&) = default;
};
QV_RECORD_FIELDS(GHSearchIssues, qv::field("items", &GHSearchIssues::items))
QV_CHECK_RECORD(GHSearchIssues, items)

struct GHReview {
  std::int64_t id = 0;
  std::optional<GHUserRef> user;
  std::string state;
  std::optional<std::string> body;
  std::optional<std::string> submittedAt;
  friend bool operator==(const GHReview&, const GHReview&) = default;
};
QV_RECORD_FIELDS(GHReview, qv::field("id", &GHReview::id), qv::field("user", &GHReview::user), qv::field("state", &GHReview::state), qv::field("body", &GHReview::body), qv::field("submitted_at", &GHReview::submittedAt))
QV_CHECK_RECORD(GHReview, id, user, state, body, submittedAt)

struct GHApp {
  std::optional<std::string> name;
  friend bool operator==(const GHApp&, const GHApp&) = default;
};
QV_RECORD_FIELDS(GHApp, qv::field("name", &GHApp::name))
QV_CHECK_RECORD(GHApp, name)

struct GHOutput {
  std::optional<std::string> title;
  friend bool operator==(const GHOutput&, const GHOutput&) = default;
};
QV_RECORD_FIELDS(GHOutput, qv::field("title", &GHOutput::title))
QV_CHECK_RECORD(GHOutput, title)

struct GHCheckRun {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> status;
  std::optional<std::string> conclusion;
  std::optional<std::string> detailsURL;
  std::optional<std::string> htmlURL;
  std::optional<GHApp> app;
  std::optional<GHOutput> output;
  friend bool operator==(const GHCheckRun&, const GHCheckRun&) = default;
};
QV_RECORD_FIELDS(GHCheckRun, qv::field("id", &GHCheckRun::id), qv::field("name", &GHCheckRun::name), qv::field("status", &GHCheckRun::status), qv::field("conclusion", &GHCheckRun::conclusion), qv::field("details_url", &GHCheckRun::detailsURL), qv::field("html_url", &GHCheckRun::htmlURL), qv::field("app", &GHCheckRun::app), qv::field("output", &GHCheckRun::output))
QV_CHECK_RECORD(GHCheckRun, id, name, status, conclusion, detailsURL, htmlURL, app, output)

struct GHCheckRuns {
  std::vector<GHCheckRun> checkRuns;
  friend bool operator==(const GHCheckRuns&, const GHCheckRuns&) = default;
};
QV_RECORD_FIELDS(GHCheckRuns, qv::field("check_runs", &GHCheckRuns::checkRuns))
QV_CHECK_RECORD(GHCheckRuns, checkRuns)

struct GHStatus {
  std::int64_t id = 0;
  std::string context;
  std::string state;
  std::optional<std::string> description;
  std::optional<std::string> targetURL;
  friend bool operator==(const GHStatus&, const GHStatus&) = default;
};
QV_RECORD_FIELDS(GHStatus, qv::field("id", &GHStatus::id), qv::field("context", &GHStatus::context), qv::field("state", &GHStatus::state), qv::field("description", &GHStatus::description), qv::field("target_url", &GHStatus::targetURL))
QV_CHECK_RECORD(GHStatus, id, context, state, description, targetURL)

struct GHCombinedStatus {
  std::vector<GHStatus> statuses;
  friend bool operator==(const GHCombinedStatus&, const GHCombinedStatus&) = default;
};
QV_RECORD_FIELDS(GHCombinedStatus, qv::field("statuses", &GHCombinedStatus::statuses))
QV_CHECK_RECORD(GHCombinedStatus, statuses)

struct GHActionRun {
  std::int64_t id = 0;
  std::int64_t workflowID = 0;
  friend bool operator==(const GHActionRun&, const GHActionRun&) = default;
};
QV_RECORD_FIELDS(GHActionRun, qv::field("id", &GHActionRun::id), qv::field("workflow_id", &GHActionRun::workflowID))
QV_CHECK_RECORD(GHActionRun, id, workflowID)

struct GHActionRuns {
  std::vector<GHActionRun> workflowRuns;
  friend bool operator==(const GHActionRuns&, const GHActionRuns&) = default;
};
QV_RECORD_FIELDS(GHActionRuns, qv::field("workflow_runs", &GHActionRuns::workflowRuns))
QV_CHECK_RECORD(GHActionRuns, workflowRuns)

struct GHRequiredCheck {
  std::string context;
  friend bool operator==(const GHRequiredCheck&, const GHRequiredCheck&) = default;
};
QV_RECORD_FIELDS(GHRequiredCheck, qv::field("context", &GHRequiredCheck::context))
QV_CHECK_RECORD(GHRequiredCheck, context)

struct GHRequiredChecks {
  std::optional<bool> strict;
  std::optional<std::vector<std::string>> contexts;
  std::optional<std::vector<GHRequiredCheck>> checks;
  friend bool operator==(const GHRequiredChecks&, const GHRequiredChecks&) = default;
};
QV_RECORD_FIELDS(GHRequiredChecks, qv::field("strict", &GHRequiredChecks::strict), qv::field("contexts", &GHRequiredChecks::contexts), qv::field("checks", &GHRequiredChecks::checks))
QV_CHECK_RECORD(GHRequiredChecks, strict, contexts, checks)

struct GHBranchProtectionSummary {
  std::optional<bool> enabled;
  std::optional<GHRequiredChecks> requiredStatusChecks;
  friend bool operator==(const GHBranchProtectionSummary&, const GHBranchProtectionSummary&) = default;
};
QV_RECORD_FIELDS(GHBranchProtectionSummary, qv::field("enabled", &GHBranchProtectionSummary::enabled), qv::field("required_status_checks", &GHBranchProtectionSummary::requiredStatusChecks))
QV_CHECK_RECORD(GHBranchProtectionSummary, enabled, requiredStatusChecks)

struct GHBranch {
  std::string name;
  std::optional<bool> isProtected;
  std::optional<GHBranchProtectionSummary> protection;
  friend bool operator==(const GHBranch&, const GHBranch&) = default;
};
QV_RECORD_FIELDS(GHBranch, qv::field("name", &GHBranch::name), qv::field("protected", &GHBranch::isProtected), qv::field("protection", &GHBranch::protection))
QV_CHECK_RECORD(GHBranch, name, isProtected, protection)

struct GHEnabled {
  std::optional<bool> enabled;
  friend bool operator==(const GHEnabled&, const GHEnabled&) = default;
};
QV_RECORD_FIELDS(GHEnabled, qv::field("enabled", &GHEnabled::enabled))
QV_CHECK_RECORD(GHEnabled, enabled)

struct GHRequiredReviews {
  std::optional<std::int64_t> requiredApprovingReviewCount;
  std::optional<bool> requireCodeOwnerReviews;
  friend bool operator==(const GHRequiredReviews&, const GHRequiredReviews&) = default;
};
QV_RECORD_FIELDS(GHRequiredReviews, qv::field("required_approving_review_count", &GHRequiredReviews::requiredApprovingReviewCount), qv::field("require_code_owner_reviews", &GHRequiredReviews::requireCodeOwnerReviews))
QV_CHECK_RECORD(GHRequiredReviews, requiredApprovingReviewCount, requireCodeOwnerReviews)

struct GHProtection {
  std::optional<GHRequiredChecks> requiredStatusChecks;
  std::optional<GHRequiredReviews> requiredPullRequestReviews;
  std::optional<GHEnabled> requiredLinearHistory;
  std::optional<GHEnabled> requiredConversationResolution;
  std::optional<GHEnabled> requiredSignatures;
  friend bool operator==(const GHProtection&, const GHProtection&) = default;
};
QV_RECORD_FIELDS(GHProtection, qv::field("required_status_checks", &GHProtection::requiredStatusChecks), qv::field("required_pull_request_reviews", &GHProtection::requiredPullRequestReviews), qv::field("required_linear_history", &GHProtection::requiredLinearHistory), qv::field("required_conversation_resolution", &GHProtection::requiredConversationResolution), qv::field("required_signatures", &GHProtection::requiredSignatures))
QV_CHECK_RECORD(GHProtection, requiredStatusChecks, requiredPullRequestReviews, requiredLinearHistory, requiredConversationResolution, requiredSignatures)

struct GHRuleCheck {
  std::string context;
  friend bool operator==(const GHRuleCheck&, const GHRuleCheck&) = default;
};
QV_RECORD_FIELDS(GHRuleCheck, qv::field("context", &GHRuleCheck::context))
QV_CHECK_RECORD(GHRuleCheck, context)

struct GHRuleParameters {
  std::optional<std::int64_t> requiredApprovingReviewCount;
  std::optional<bool> requireCodeOwnerReview;
  std::optional<bool> requiredReviewThreadResolution;
  std::optional<std::vector<GHRuleCheck>> requiredStatusChecks;
  std::optional<bool> strictRequiredStatusChecksPolicy;
  friend bool operator==(const GHRuleParameters&, const GHRuleParameters&) = default;
};
QV_RECORD_FIELDS(GHRuleParameters, qv::field("required_approving_review_count", &GHRuleParameters::requiredApprovingReviewCount), qv::field("require_code_owner_review", &GHRuleParameters::requireCodeOwnerReview), qv::field("required_review_thread_resolution", &GHRuleParameters::requiredReviewThreadResolution), qv::field("required_status_checks", &GHRuleParameters::requiredStatusChecks), qv::field("strict_required_status_checks_policy", &GHRuleParameters::strictRequiredStatusChecksPolicy))
QV_CHECK_RECORD(GHRuleParameters, requiredApprovingReviewCount, requireCodeOwnerReview, requiredReviewThreadResolution, requiredStatusChecks, strictRequiredStatusChecksPolicy)

struct GHRule {
  std::string type;
  std::optional<GHRuleParameters> parameters;
  friend bool operator==(const GHRule&, const GHRule&) = default;
};
QV_RECORD_FIELDS(GHRule, qv::field("type", &GHRule::type), qv::field("parameters", &GHRule::parameters))
QV_CHECK_RECORD(GHRule, type, parameters)

struct GHIssueComment {
  std::int64_t id = 0;
  std::optional<GHUserRef> user;
  std::optional<std::string> body;
  std::optional<std::string> createdAt;
  friend bool operator==(const GHIssueComment&, const GHIssueComment&) = default;
};
QV_RECORD_FIELDS(GHIssueComment, qv::field("id", &GHIssueComment::id), qv::field("user", &GHIssueComment::user), qv::field("body", &GHIssueComment::body), qv::field("created_at", &GHIssueComment::createdAt))
QV_CHECK_RECORD(GHIssueComment, id, user, body, createdAt)

struct GHReviewComment {
  std::int64_t id = 0;
  std::optional<GHUserRef> user;
  std::optional<std::string> body;
  std::optional<std::string> path;
  std::optional<std::int64_t> line;
  std::optional<std::int64_t> originalLine;
  std::optional<std::int64_t> inReplyToID;
  std::optional<std::string> createdAt;
  friend bool operator==(const GHReviewComment&, const GHReviewComment&) = default;
};
QV_RECORD_FIELDS(GHReviewComment, qv::field("id", &GHReviewComment::id), qv::field("user", &GHReviewComment::user), qv::field("body", &GHReviewComment::body), qv::field("path", &GHReviewComment::path), qv::field("line", &GHReviewComment::line), qv::field("original_line", &GHReviewComment::originalLine), qv::field("in_reply_to_id", &GHReviewComment::inReplyToID), qv::field("created_at", &GHReviewComment::createdAt))
QV_CHECK_RECORD(GHReviewComment, id, user, body, path, line, originalLine, inReplyToID, createdAt)

struct GHThread {
  bool isResolved = false;
  friend bool operator==(const GHThread&, const GHThread&) = default;
};
QV_RECORD_FIELDS(GHThread, qv::field("isResolved", &GHThread::isResolved))
QV_CHECK_RECORD(GHThread, isResolved)

struct GHPageInfo {
  bool hasNextPage = false;
  std::optional<std::string> endCursor;
  friend bool operator==(const GHPageInfo&, const GHPageInfo&) = default;
};
QV_RECORD_FIELDS(GHPageInfo, qv::field("hasNextPage", &GHPageInfo::hasNextPage), qv::field("endCursor", &GHPageInfo::endCursor))
QV_CHECK_RECORD(GHPageInfo, hasNextPage, endCursor)

struct GHThreads {
  std::vector<GHThread> nodes;
  GHPageInfo pageInfo;
  friend bool operator==(const GHThreads&, const GHThreads&) = default;
};
QV_RECORD_FIELDS(GHThreads, qv::field("nodes", &GHThreads::nodes), qv::field("pageInfo", &GHThreads::pageInfo))
QV_CHECK_RECORD(GHThreads, nodes, pageInfo)

struct GHThreadsPullRequest {
  GHThreads reviewThreads;
  friend bool operator==(const GHThreadsPullRequest&, const GHThreadsPullRequest&) = default;
};
QV_RECORD_FIELDS(GHThreadsPullRequest, qv::field("reviewThreads", &GHThreadsPullRequest::reviewThreads))
QV_CHECK_RECORD(GHThreadsPullRequest, reviewThreads)

struct GHThreadsRepository {
  std::optional<GHThreadsPullRequest> pullRequest;
  friend bool operator==(const GHThreadsRepository&, const GHThreadsRepository&) = default;
};
QV_RECORD_FIELDS(GHThreadsRepository, qv::field("pullRequest", &GHThreadsRepository::pullRequest))
QV_CHECK_RECORD(GHThreadsRepository, pullRequest)

struct GHThreadsData {
  std::optional<GHThreadsRepository> repository;
  friend bool operator==(const GHThreadsData&, const GHThreadsData&) = default;
};
QV_RECORD_FIELDS(GHThreadsData, qv::field("repository", &GHThreadsData::repository))
QV_CHECK_RECORD(GHThreadsData, repository)

struct GHReviewThreadsResponse {
  std::optional<GHThreadsData> data;
  friend bool operator==(const GHReviewThreadsResponse&, const GHReviewThreadsResponse&) = default;
};
QV_RECORD_FIELDS(GHReviewThreadsResponse, qv::field("data", &GHReviewThreadsResponse::data))
QV_CHECK_RECORD(GHReviewThreadsResponse, data)

struct GHBranchName {
  std::string name;
  friend bool operator==(const GHBranchName&, const GHBranchName&) = default;
};
QV_RECORD_FIELDS(GHBranchName, qv::field("name", &GHBranchName::name))
QV_CHECK_RECORD(GHBranchName, name)

// The git signature inside a commit; the commit entry's own "author" is the GitHub account.
struct GHSignature {
  std::optional<std::string> name;
  std::optional<std::string> date;
  friend bool operator==(const GHSignature&, const GHSignature&) = default;
};
QV_RECORD_FIELDS(GHSignature, qv::field("name", &GHSignature::name), qv::field("date", &GHSignature::date))
QV_CHECK_RECORD(GHSignature, name, date)

struct GHCommitBody {
  std::string message;
  std::optional<GHSignature> author;
  friend bool operator==(const GHCommitBody&, const GHCommitBody&) = default;
};
QV_RECORD_FIELDS(GHCommitBody, qv::field("message", &GHCommitBody::message), qv::field("author", &GHCommitBody::author))
QV_CHECK_RECORD(GHCommitBody, message, author)

struct GHPullCommit {
  std::string sha;
  GHCommitBody commit;
  std::optional<GHUserRef> author;
  friend bool operator==(const GHPullCommit&, const GHPullCommit&) = default;
};
QV_RECORD_FIELDS(GHPullCommit, qv::field("sha", &GHPullCommit::sha), qv::field("commit", &GHPullCommit::commit), qv::field("author", &GHPullCommit::author))
QV_CHECK_RECORD(GHPullCommit, sha, commit, author)

struct GHPullFile {
  std::string filename;
  std::optional<std::string> previousFilename;
  std::string status;
  std::optional<std::int64_t> additions;
  std::optional<std::int64_t> deletions;
  std::optional<std::string> patch;
  friend bool operator==(const GHPullFile&, const GHPullFile&) = default;
};
QV_RECORD_FIELDS(GHPullFile, qv::field("filename", &GHPullFile::filename), qv::field("previous_filename", &GHPullFile::previousFilename), qv::field("status", &GHPullFile::status), qv::field("additions", &GHPullFile::additions), qv::field("deletions", &GHPullFile::deletions), qv::field("patch", &GHPullFile::patch))
QV_CHECK_RECORD(GHPullFile, filename, previousFilename, status, additions, deletions, patch)

struct GHComparison {
  std::optional<std::string> status;
  std::int64_t aheadBy = 0;
  std::optional<std::int64_t> behindBy;
  std::optional<std::vector<GHPullCommit>> commits;
  std::optional<std::vector<GHPullFile>> files;
  friend bool operator==(const GHComparison&, const GHComparison&) = default;
};
QV_RECORD_FIELDS(GHComparison, qv::field("status", &GHComparison::status), qv::field("ahead_by", &GHComparison::aheadBy), qv::field("behind_by", &GHComparison::behindBy), qv::field("commits", &GHComparison::commits), qv::field("files", &GHComparison::files))
QV_CHECK_RECORD(GHComparison, status, aheadBy, behindBy, commits, files)

// A whole answer as one of the records above or a bare array of them; malformedResponse with the JSON path
// of the first member that failed. Instantiated in GitHubReviewPayloads.cpp for the answers read.
template <class T>
std::expected<T, domain::CIProviderFailure> decodeGitHubReview(const qv::Bytes& body);

}  // namespace qv::cicd::github
