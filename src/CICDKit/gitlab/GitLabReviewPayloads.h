// The GitLab REST answers the merge-request provider reads, decode-only. Keys are GitLab's own, dates stay
// GitLab's texts, a member of the wrong type fails the whole answer, absent and null read as none.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "core/Record.h"
#include "domain/CIProviderFailure.h"

namespace qv::cicd::gitlab {

struct GLUserRef {
  std::optional<std::int64_t> id;
  std::string username;
  friend bool operator==(const GLUserRef&, const GLUserRef&) = default;
};
QV_RECORD_FIELDS(GLUserRef, qv::field("id", &GLUserRef::id), qv::field("username", &GLUserRef::username))
QV_CHECK_RECORD(GLUserRef, id, username)

struct GLPipelineRef {
  std::int64_t id = 0;
  std::optional<std::string> status;
  std::optional<std::string> webURL;
  friend bool operator==(const GLPipelineRef&, const GLPipelineRef&) = default;
};
QV_RECORD_FIELDS(GLPipelineRef, qv::field("id", &GLPipelineRef::id), qv::field("status", &GLPipelineRef::status), qv::field("web_url", &GLPipelineRef::webURL))
QV_CHECK_RECORD(GLPipelineRef, id, status, webURL)

struct GLMergeUser {
  std::optional<bool> canMerge;
  friend bool operator==(const GLMergeUser&, const GLMergeUser&) = default;
};
QV_RECORD_FIELDS(GLMergeUser, qv::field("can_merge", &GLMergeUser::canMerge))
QV_CHECK_RECORD(GLMergeUser, canMerge)

struct GLMergeRequest {
  std::int64_t iid = 0;
  std::string title;
  std::optional<std::string> description;
  std::string state;
  std::optional<bool> draft;
  std::optional<bool> workInProgress;
  std::optional<GLUserRef> author;
  std::string sourceBranch;
  std::string targetBranch;
  std::optional<std::vector<std::string>> labels;
  std::optional<std::string> createdAt;
  std::optional<std::string> updatedAt;
  std::optional<std::string> webURL;
  std::optional<std::vector<GLUserRef>> reviewers;
  std::optional<std::int64_t> sourceProjectID;
  std::optional<std::int64_t> targetProjectID;
  std::optional<std::string> sha;
  std::optional<std::string> detailedMergeStatus;
  std::optional<bool> hasConflicts;
  std::optional<bool> blockingDiscussionsResolved;
  std::optional<GLPipelineRef> headPipeline;
  std::optional<GLMergeUser> user;
  std::optional<std::string> changesCount;
  std::optional<bool> mergeWhenPipelineSucceeds;
  std::optional<GLUserRef> mergeUser;
  std::optional<bool> squash;
  friend bool operator==(const GLMergeRequest&, const GLMergeRequest&) = default;
};
QV_RECORD_FIELDS(GLMergeRequest, qv::field("iid", &GLMergeRequest::iid), qv::field("title", &GLMergeRequest::title), qv::field("description", &GLMergeRequest::description), qv::field("state", &GLMergeRequest::state), qv::field("draft", &GLMergeRequest::draft), qv::field("work_in_progress", &GLMergeRequest::workInProgress), qv::field("author", &GLMergeRequest::author), qv::field("source_branch", &GLMergeRequest::sourceBranch), qv::field("target_branch", &GLMergeRequest::targetBranch), qv::field("labels", &GLMergeRequest::labels), qv::field("created_at", &GLMergeRequest::createdAt), qv::field("updated_at", &GLMergeRequest::updatedAt), qv::field("web_url", &GLMergeRequest::webURL), qv::field("reviewers", &GLMergeRequest::reviewers), qv::field("source_project_id", &GLMergeRequest::sourceProjectID), qv::field("target_project_id", &GLMergeRequest::targetProjectID), qv::field("sha", &GLMergeRequest::sha), qv::field("detailed_merge_status", &GLMergeRequest::detailedMergeStatus), qv::field("has_conflicts", &GLMergeRequest::hasConflicts), qv::field("blocking_discussions_resolved", &GLMergeRequest::blockingDiscussionsResolved), qv::field("head_pipeline", &GLMergeRequest::headPipeline), qv::field("user", &GLMergeRequest::user), qv::field("changes_count", &GLMergeRequest::changesCount), qv::field("merge_when_pipeline_succeeds", &GLMergeRequest::mergeWhenPipelineSucceeds), qv::field("merge_user", &GLMergeRequest::mergeUser), qv::field("squash", &GLMergeRequest::squash))
QV_CHECK_RECORD(GLMergeRequest, iid, title, description, state, draft, workInProgress, author, sourceBranch, targetBranch, labels, createdAt, updatedAt, webURL, reviewers, sourceProjectID, targetProjectID, sha, detailedMergeStatus, hasConflicts, blockingDiscussionsResolved, headPipeline, user, changesCount, mergeWhenPipelineSucceeds, mergeUser, squash)

struct GLAccess {
  std::optional<std::int64_t> accessLevel;
  friend bool operator==(const GLAccess&, const GLAccess&) = default;
};
QV_RECORD_FIELDS(GLAccess, qv::field("access_level", &GLAccess::accessLevel))
QV_CHECK_RECORD(GLAccess, accessLevel)

struct GLPermissions {
  std::optional<GLAccess> projectAccess;
  std::optional<GLAccess> groupAccess;
  friend bool operator==(const GLPermissions&, const GLPermissions&) = default;
};
QV_RECORD_FIELDS(GLPermissions, qv::field("project_access", &GLPermissions::projectAccess), qv::field("group_access", &GLPermissions::groupAccess))
QV_CHECK_RECORD(GLPermissions, projectAccess, groupAccess)

struct GLReviewProject {
  std::int64_t id = 0;
  std::string pathWithNamespace;
  std::optional<std::string> defaultBranch;
  std::optional<std::string> webURL;
  std::optional<GLPermissions> permissions;
  std::optional<bool> onlyAllowMergeIfPipelineSucceeds;
  std::optional<bool> onlyAllowMergeIfAllDiscussionsAreResolved;
  friend bool operator==(const GLReviewProject&, const GLReviewProject&) = default;
};
QV_RECORD_FIELDS(GLReviewProject, qv::field("id", &GLReviewProject::id), qv::field("path_with_namespace", &GLReviewProject::pathWithNamespace), qv::field("default_branch", &GLReviewProject::defaultBranch), qv::field("web_url", &GLReviewProject::webURL), qv::field("permissions", &GLReviewProject::permissions), qv::field("only_allow_merge_if_pipeline_succeeds", &GLReviewProject::onlyAllowMergeIfPipelineSucceeds), qv::field("only_allow_merge_if_all_discussions_are_resolved", &GLReviewProject::onlyAllowMergeIfAllDiscussionsAreResolved))
QV_CHECK_RECORD(GLReviewProject, id, pathWithNamespace, defaultBranch, webURL, permissions, onlyAllowMergeIfPipelineSucceeds, onlyAllowMergeIfAllDiscussionsAreResolved)

struct GLTokenSelf {
  std::optional<std::vector<std::string>> scopes;
  friend bool operator==(const GLTokenSelf&, const GLTokenSelf&) = default;
};
QV_RECORD_FIELDS(GLTokenSelf, qv::field("scopes", &GLTokenSelf::scopes))
QV_CHECK_RECORD(GLTokenSelf, scopes)

struct GLJob {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> stage;
  std::optional<std::string> status;
  std::optional<bool> allowFailure;
  std::optional<std::string> webURL;
  friend bool operator==(const GLJob&, const GLJob&) = default;
};
QV_RECORD_FIELDS(GLJob, qv::field("id", &GLJob::id), qv::field("name", &GLJob::name), qv::field("stage", &GLJob::stage), qv::field("status", &GLJob::status), qv::field("allow_failure", &GLJob::allowFailure), qv::field("web_url", &GLJob::webURL))
QV_CHECK_RECORD(GLJob, id, name, stage, status, allowFailure, webURL)

struct GLReviewer {
  GLUserRef user;
  std::optional<std::string> state;
  friend bool operator==(const GLReviewer&, const GLReviewer&) = default;
};
QV_RECORD_FIELDS(GLReviewer, qv::field("user", &GLReviewer::user), qv::field("state", &GLReviewer::state))
QV_CHECK_RECORD(GLReviewer, user, state)

struct GLApprover {
  GLUserRef user;
  friend bool operator==(const GLApprover&, const GLApprover&) = default;
};
QV_RECORD_FIELDS(GLApprover, qv::field("user", &GLApprover::user))
QV_CHECK_RECORD(GLApprover, user)

struct GLApprovals {
  std::optional<std::int64_t> approvalsRequired;
  std::optional<std::int64_t> approvalsLeft;
  std::optional<std::vector<GLApprover>> approvedBy;
  friend bool operator==(const GLApprovals&, const GLApprovals&) = default;
};
QV_RECORD_FIELDS(GLApprovals, qv::field("approvals_required", &GLApprovals::approvalsRequired), qv::field("approvals_left", &GLApprovals::approvalsLeft), qv::field("approved_by", &GLApprovals::approvedBy))
QV_CHECK_RECORD(GLApprovals, approvalsRequired, approvalsLeft, approvedBy)

struct GLCommit {
  std::string id;
  std::optional<std::string> message;
  std::optional<std::string> title;
  std::optional<std::string> authorName;
  std::optional<std::string> authoredDate;
  std::optional<std::string> createdAt;
  friend bool operator==(const GLCommit&, const GLCommit&) = default;
};
QV_RECORD_FIELDS(GLCommit, qv::field("id", &GLCommit::id), qv::field("message", &GLCommit::message), qv::field("title", &GLCommit::title), qv::field("author_name", &GLCommit::authorName), qv::field("authored_date", &GLCommit::authoredDate), qv::field("created_at", &GLCommit::createdAt))
QV_CHECK_RECORD(GLCommit, id, message, title, authorName, authoredDate, createdAt)

struct GLDiff {
  std::optional<std::string> oldPath;
  std::string newPath;
  std::optional<bool> newFile;
  std::optional<bool> renamedFile;
  std::optional<bool> deletedFile;
  std::optional<std::string> diff;
  std::optional<bool> tooLarge;
  std::optional<bool> collapsed;
  friend bool operator==(const GLDiff&, const GLDiff&) = default;
};
QV_RECORD_FIELDS(GLDiff, qv::field("old_path", &GLDiff::oldPath), qv::field("new_path", &GLDiff::newPath), qv::field("new_file", &GLDiff::newFile), qv::field("renamed_file", &GLDiff::renamedFile), qv::field("deleted_file", &GLDiff::deletedFile), qv::field("diff", &GLDiff::diff), qv::field("too_large", &GLDiff::tooLarge), qv::field("collapsed", &GLDiff::collapsed))
QV_CHECK_RECORD(GLDiff, oldPath, newPath, newFile, renamedFile, deletedFile, diff, tooLarge, collapsed)

struct GLPosition {
  std::optional<std::string> newPath;
  std::optional<std::int64_t> newLine;
  std::optional<std::int64_t> oldLine;
  friend bool operator==(const GLPosition&, const GLPosition&) = default;
};
QV_RECORD_FIELDS(GLPosition, qv::field("new_path", &GLPosition::newPath), qv::field("new_line", &GLPosition::newLine), qv::field("old_line", &GLPosition::oldLine))
QV_CHECK_RECORD(GLPosition, newPath, newLine, oldLine)

struct GLNote {
  std::int64_t id = 0;
  std::optional<std::string> body;
  std::optional<GLUserRef> author;
  std::optional<std::string> createdAt;
  std::optional<bool> system;
  std::optional<std::string> type;
  std::optional<GLPosition> position;
  friend bool operator==(const GLNote&, const GLNote&) = default;
};
QV_RECORD_FIELDS(GLNote, qv::field("id", &GLNote::id), qv::field("body", &GLNote::body), qv::field("author", &GLNote::author), qv::field("created_at", &GLNote::createdAt), qv::field("system", &GLNote::system), qv::field("type", &GLNote::type), qv::field("position", &GLNote::position))
QV_CHECK_RECORD(GLNote, id, body, author, createdAt, system, type, position)

struct GLDiscussion {
  std::string id;
  std::optional<bool> individualNote;
  std::vector<GLNote> notes;
  friend bool operator==(const GLDiscussion&, const GLDiscussion&) = default;
};
QV_RECORD_FIELDS(GLDiscussion, qv::field("id", &GLDiscussion::id), qv::field("individual_note", &GLDiscussion::individualNote), qv::field("notes", &GLDiscussion::notes))
QV_CHECK_RECORD(GLDiscussion, id, individualNote, notes)

struct GLBranchName {
  std::string name;
  friend bool operator==(const GLBranchName&, const GLBranchName&) = default;
};
QV_RECORD_FIELDS(GLBranchName, qv::field("name", &GLBranchName::name))
QV_CHECK_RECORD(GLBranchName, name)

struct GLLabel {
  std::string name;
  std::optional<std::string> color;
  friend bool operator==(const GLLabel&, const GLLabel&) = default;
};
QV_RECORD_FIELDS(GLLabel, qv::field("name", &GLLabel::name), qv::field("color", &GLLabel::color))
QV_CHECK_RECORD(GLLabel, name, color)

struct GLCompare {
  std::optional<std::vector<GLCommit>> commits;
  std::optional<std::vector<GLDiff>> diffs;
  friend bool operator==(const GLCompare&, const GLCompare&) = default;
};
QV_RECORD_FIELDS(GLCompare, qv::field("commits", &GLCompare::commits), qv::field("diffs", &GLCompare::diffs))
QV_CHECK_RECORD(GLCompare, commits, diffs)

struct GLDiffRefs {
  std::string baseSHA;
  std::string headSHA;
  std::string startSHA;
  friend bool operator==(const GLDiffRefs&, const GLDiffRefs&) = default;
};
QV_RECORD_FIELDS(GLDiffRefs, qv::field("base_sha", &GLDiffRefs::baseSHA), qv::field("head_sha", &GLDiffRefs::headSHA), qv::field("start_sha", &GLDiffRefs::startSHA))
QV_CHECK_RECORD(GLDiffRefs, baseSHA, headSHA, startSHA)

struct GLMergeRequestRefs {
  std::optional<GLDiffRefs> diffRefs;
  friend bool operator==(const GLMergeRequestRefs&, const GLMergeRequestRefs&) = default;
};
QV_RECORD_FIELDS(GLMergeRequestRefs, qv::field("diff_refs", &GLMergeRequestRefs::diffRefs))
QV_CHECK_RECORD(GLMergeRequestRefs, diffRefs)

// A whole answer as one of the records above or a bare array of them; malformedResponse with the JSON path
// of the first member that failed. Instantiated in GitLabReviewPayloads.cpp for the answers read.
template <class T>
std::expected<T, domain::CIProviderFailure> decodeGitLabReview(const qv::Bytes& body);

}  // namespace qv::cicd::gitlab
