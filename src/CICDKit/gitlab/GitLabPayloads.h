// The GitLab REST answers the pipeline provider reads, decode-only. Times and status words stay the
// server's texts; a member of the wrong type fails the whole document, absent and null read as none.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "core/Record.h"
#include "domain/CIProviderFailure.h"

namespace qv::cicd::gitlab {

struct GitLabUser {
  std::string username;
  std::optional<std::string> name;
};
QV_RECORD(GitLabUser, username, name)

struct GitLabProject {
  std::int64_t id = 0;
  std::string name;
  std::string pathWithNamespace;
  std::optional<std::string> defaultBranch;
  std::optional<std::string> buildsAccessLevel;
  std::optional<bool> jobsEnabled;
};
QV_RECORD_FIELDS(GitLabProject, qv::field("id", &GitLabProject::id), qv::field("name", &GitLabProject::name),
                 qv::field("path_with_namespace", &GitLabProject::pathWithNamespace),
                 qv::field("default_branch", &GitLabProject::defaultBranch),
                 qv::field("builds_access_level", &GitLabProject::buildsAccessLevel),
                 qv::field("jobs_enabled", &GitLabProject::jobsEnabled))
QV_CHECK_RECORD(GitLabProject, id, name, pathWithNamespace, defaultBranch, buildsAccessLevel, jobsEnabled)

struct GitLabCommit {
  std::optional<std::string> id;
  std::optional<std::string> title;
  std::optional<std::string> authorName;
  std::optional<std::string> committedDate;
};
QV_RECORD_FIELDS(GitLabCommit, qv::field("id", &GitLabCommit::id), qv::field("title", &GitLabCommit::title),
                 qv::field("author_name", &GitLabCommit::authorName),
                 qv::field("committed_date", &GitLabCommit::committedDate))
QV_CHECK_RECORD(GitLabCommit, id, title, authorName, committedDate)

struct GitLabBranch {
  std::string name;
  std::optional<bool> isDefault;
  std::optional<GitLabCommit> commit;
};
QV_RECORD_FIELDS(GitLabBranch, qv::field("name", &GitLabBranch::name),
                 qv::field("default", &GitLabBranch::isDefault), qv::field("commit", &GitLabBranch::commit))
QV_CHECK_RECORD(GitLabBranch, name, isDefault, commit)

struct GitLabPipeline {
  std::int64_t id = 0;
  std::optional<std::int64_t> iid;
  std::optional<std::string> status;
  std::optional<std::string> source;
  std::optional<std::string> ref;
  std::optional<std::string> sha;
  std::optional<std::string> webURL;
  std::optional<std::string> createdAt;
  std::optional<std::string> updatedAt;
  std::optional<std::string> startedAt;
  std::optional<std::string> finishedAt;
  std::optional<std::string> name;
  std::optional<GitLabUser> user;
};
QV_RECORD_FIELDS(GitLabPipeline, qv::field("id", &GitLabPipeline::id), qv::field("iid", &GitLabPipeline::iid),
                 qv::field("status", &GitLabPipeline::status), qv::field("source", &GitLabPipeline::source),
                 qv::field("ref", &GitLabPipeline::ref), qv::field("sha", &GitLabPipeline::sha),
                 qv::field("web_url", &GitLabPipeline::webURL),
                 qv::field("created_at", &GitLabPipeline::createdAt),
                 qv::field("updated_at", &GitLabPipeline::updatedAt),
                 qv::field("started_at", &GitLabPipeline::startedAt),
                 qv::field("finished_at", &GitLabPipeline::finishedAt),
                 qv::field("name", &GitLabPipeline::name), qv::field("user", &GitLabPipeline::user))
QV_CHECK_RECORD(GitLabPipeline, id, iid, status, source, ref, sha, webURL, createdAt, updatedAt, startedAt,
                finishedAt, name, user)

struct GitLabArtifact {
  std::optional<std::string> fileType;
  std::optional<std::string> filename;
  std::optional<std::int64_t> size;
};
QV_RECORD_FIELDS(GitLabArtifact, qv::field("file_type", &GitLabArtifact::fileType),
                 qv::field("filename", &GitLabArtifact::filename), qv::field("size", &GitLabArtifact::size))
QV_CHECK_RECORD(GitLabArtifact, fileType, filename, size)

struct GitLabJob {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> stage;
  std::optional<std::string> status;
  std::optional<std::string> startedAt;
  std::optional<std::string> finishedAt;
  std::optional<bool> allowFailure;
  std::optional<std::vector<GitLabArtifact>> artifacts;
  std::optional<GitLabPipeline> pipeline;
};
QV_RECORD_FIELDS(GitLabJob, qv::field("id", &GitLabJob::id), qv::field("name", &GitLabJob::name),
                 qv::field("stage", &GitLabJob::stage), qv::field("status", &GitLabJob::status),
                 qv::field("started_at", &GitLabJob::startedAt),
                 qv::field("finished_at", &GitLabJob::finishedAt),
                 qv::field("allow_failure", &GitLabJob::allowFailure),
                 qv::field("artifacts", &GitLabJob::artifacts), qv::field("pipeline", &GitLabJob::pipeline))
QV_CHECK_RECORD(GitLabJob, id, name, stage, status, startedAt, finishedAt, allowFailure, artifacts, pipeline)

struct GitLabPipelineVariable {
  std::optional<std::string> key;
  std::optional<std::string> value;
  std::optional<std::string> variableType;
};
QV_RECORD_FIELDS(GitLabPipelineVariable, qv::field("key", &GitLabPipelineVariable::key),
                 qv::field("value", &GitLabPipelineVariable::value),
                 qv::field("variable_type", &GitLabPipelineVariable::variableType))
QV_CHECK_RECORD(GitLabPipelineVariable, key, value, variableType)

// A whole answer as one of the documents above or a bare array of them; malformedResponse with the JSON
// path of the first member that failed. Instantiated in GitLabPayloads.cpp for the documents GitLab sends.
template <class T>
std::expected<T, domain::CIProviderFailure> decodeGitLab(const qv::Bytes& body);

// Extra pipeline variables as {"key": name, "value": value} objects, in the map's order.
std::vector<std::map<std::string, std::string>> variableObjects(
    const std::map<std::string, std::string>& variables);

}  // namespace qv::cicd::gitlab
