// The GitHub REST answers the Actions provider reads, decode-only. Times stay the server's texts; the
// provider parses them. A member of the wrong type fails the whole document, absent and null read as none.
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

struct GitHubUser {
  std::string login;
  std::optional<std::string> name;
};
QV_RECORD(GitHubUser, login, name)

struct GitHubRepository {
  std::string fullName;
  std::string name;
  std::optional<std::string> defaultBranch;
  std::optional<bool> archived;
  std::optional<bool> disabled;
};
QV_RECORD_FIELDS(GitHubRepository, qv::field("full_name", &GitHubRepository::fullName),
                 qv::field("name", &GitHubRepository::name),
                 qv::field("default_branch", &GitHubRepository::defaultBranch),
                 qv::field("archived", &GitHubRepository::archived),
                 qv::field("disabled", &GitHubRepository::disabled))
QV_CHECK_RECORD(GitHubRepository, fullName, name, defaultBranch, archived, disabled)

struct GitHubWorkflow {
  std::int64_t id = 0;
  std::string name;
  std::string path;
  std::string state;
};
QV_RECORD(GitHubWorkflow, id, name, path, state)

struct GitHubWorkflowList {
  std::vector<GitHubWorkflow> workflows;
};
QV_RECORD(GitHubWorkflowList, workflows)

struct GitHubRun {
  std::int64_t id = 0;
  std::optional<std::string> name;
  std::optional<std::string> displayTitle;
  std::optional<std::int64_t> runNumber;
  std::optional<std::string> event;
  std::optional<std::string> status;
  std::optional<std::string> conclusion;
  std::int64_t workflowID = 0;
  std::optional<std::string> headBranch;
  std::optional<std::string> headSHA;
  std::optional<std::string> createdAt;
  std::optional<std::string> runStartedAt;
  std::optional<std::string> updatedAt;
  std::optional<std::string> htmlURL;
  std::optional<GitHubUser> actor;
};
QV_RECORD_FIELDS(GitHubRun, qv::field("id", &GitHubRun::id), qv::field("name", &GitHubRun::name),
                 qv::field("display_title", &GitHubRun::displayTitle),
                 qv::field("run_number", &GitHubRun::runNumber), qv::field("event", &GitHubRun::event),
                 qv::field("status", &GitHubRun::status), qv::field("conclusion", &GitHubRun::conclusion),
                 qv::field("workflow_id", &GitHubRun::workflowID),
                 qv::field("head_branch", &GitHubRun::headBranch), qv::field("head_sha", &GitHubRun::headSHA),
                 qv::field("created_at", &GitHubRun::createdAt),
                 qv::field("run_started_at", &GitHubRun::runStartedAt),
                 qv::field("updated_at", &GitHubRun::updatedAt), qv::field("html_url", &GitHubRun::htmlURL),
                 qv::field("actor", &GitHubRun::actor))
QV_CHECK_RECORD(GitHubRun, id, name, displayTitle, runNumber, event, status, conclusion, workflowID,
                headBranch, headSHA, createdAt, runStartedAt, updatedAt, htmlURL, actor)

struct GitHubRunList {
  std::vector<GitHubRun> workflowRuns;
};
QV_RECORD_FIELDS(GitHubRunList, qv::field("workflow_runs", &GitHubRunList::workflowRuns))
QV_CHECK_RECORD(GitHubRunList, workflowRuns)

struct GitHubStep {
  std::optional<std::string> name;
  std::optional<std::string> status;
  std::optional<std::string> conclusion;
  std::optional<std::int64_t> number;
  std::optional<std::string> startedAt;
  std::optional<std::string> completedAt;
};
QV_RECORD_FIELDS(GitHubStep, qv::field("name", &GitHubStep::name), qv::field("status", &GitHubStep::status),
                 qv::field("conclusion", &GitHubStep::conclusion), qv::field("number", &GitHubStep::number),
                 qv::field("started_at", &GitHubStep::startedAt),
                 qv::field("completed_at", &GitHubStep::completedAt))
QV_CHECK_RECORD(GitHubStep, name, status, conclusion, number, startedAt, completedAt)

struct GitHubJob {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> status;
  std::optional<std::string> conclusion;
  std::optional<std::string> startedAt;
  std::optional<std::string> completedAt;
  // Absent differs from empty.
  std::optional<std::vector<GitHubStep>> steps;
};
QV_RECORD_FIELDS(GitHubJob, qv::field("id", &GitHubJob::id), qv::field("name", &GitHubJob::name),
                 qv::field("status", &GitHubJob::status), qv::field("conclusion", &GitHubJob::conclusion),
                 qv::field("started_at", &GitHubJob::startedAt),
                 qv::field("completed_at", &GitHubJob::completedAt), qv::field("steps", &GitHubJob::steps))
QV_CHECK_RECORD(GitHubJob, id, name, status, conclusion, startedAt, completedAt, steps)

struct GitHubJobList {
  std::vector<GitHubJob> jobs;
};
QV_RECORD(GitHubJobList, jobs)

struct GitHubBranchCommit {
  std::optional<std::string> sha;
};
QV_RECORD(GitHubBranchCommit, sha)

struct GitHubBranch {
  std::string name;
  std::optional<GitHubBranchCommit> commit;
};
QV_RECORD(GitHubBranch, name, commit)

struct GitHubCommitAuthor {
  std::optional<std::string> name;
  std::optional<std::string> date;
};
QV_RECORD(GitHubCommitAuthor, name, date)

struct GitHubCommitDetails {
  std::optional<std::string> message;
  std::optional<GitHubCommitAuthor> author;
};
QV_RECORD(GitHubCommitDetails, message, author)

struct GitHubCommit {
  std::optional<std::string> sha;
  std::optional<GitHubCommitDetails> commit;
};
QV_RECORD(GitHubCommit, sha, commit)

struct GitHubEnvironment {
  std::optional<std::int64_t> id;
  std::optional<std::string> name;
};
QV_RECORD(GitHubEnvironment, id, name)

struct GitHubReviewerName {
  std::optional<std::string> login;
  std::optional<std::string> name;
};
QV_RECORD(GitHubReviewerName, login, name)

struct GitHubReviewer {
  std::optional<std::string> type;
  std::optional<GitHubReviewerName> reviewer;
};
QV_RECORD(GitHubReviewer, type, reviewer)

struct GitHubPendingDeployment {
  std::optional<GitHubEnvironment> environment;
  std::optional<bool> currentUserCanApprove;
  std::optional<std::vector<GitHubReviewer>> reviewers;
  std::optional<std::int64_t> waitTimer;
};
QV_RECORD_FIELDS(GitHubPendingDeployment, qv::field("environment", &GitHubPendingDeployment::environment),
                 qv::field("current_user_can_approve", &GitHubPendingDeployment::currentUserCanApprove),
                 qv::field("reviewers", &GitHubPendingDeployment::reviewers),
                 qv::field("wait_timer", &GitHubPendingDeployment::waitTimer))
QV_CHECK_RECORD(GitHubPendingDeployment, environment, currentUserCanApprove, reviewers, waitTimer)

struct GitHubArtifact {
  std::int64_t id = 0;
  std::optional<std::string> name;
  std::optional<std::int64_t> sizeInBytes;
  std::optional<bool> expired;
};
QV_RECORD_FIELDS(GitHubArtifact, qv::field("id", &GitHubArtifact::id),
                 qv::field("name", &GitHubArtifact::name),
                 qv::field("size_in_bytes", &GitHubArtifact::sizeInBytes),
                 qv::field("expired", &GitHubArtifact::expired))
QV_CHECK_RECORD(GitHubArtifact, id, name, sizeInBytes, expired)

struct GitHubArtifactList {
  std::vector<GitHubArtifact> artifacts;
};
QV_RECORD(GitHubArtifactList, artifacts)

// A whole answer as one of the documents above (or a bare array of them); malformedResponse with the JSON
// path of the first member that failed. Instantiated in GitHubPayloads.cpp for the documents GitHub sends.
template <class T>
std::expected<T, domain::CIProviderFailure> decodeGitHub(const qv::Bytes& body);

}  // namespace qv::cicd::github
