// The GitLab provider's changes and downloads: pipeline cancel and retry, job play, retry and cancel,
// artifacts and the trace read piece by piece.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "CICDKit/ProviderSupport.h"
#include "CICDKit/gitlab/GitLabGraphQL.h"
#include "CICDKit/gitlab/GitLabPipelineProvider.h"
#include "core/Coder.h"
#include "core/Text.h"

namespace qv::cicd::gitlab {
namespace {

using domain::CIProviderFailure;
namespace failure = domain::CIProviderFailureCase;

// Members in ascending key order: {"key": …, "value": …}.
qv::Json variableArray(const std::vector<domain::CIJobVariable>& variables) {
  qv::Json array = qv::Json::array();
  for (const auto& variable : variables) array.push_back({{"key", variable.key}, {"value", variable.value}});
  return array;
}

bool isDecimalDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The job retry mutation; the job id is only ever ASCII digits, and the variables travel as a GraphQL
// variable, never inside the document.
std::expected<qv::Bytes, CIProviderFailure> retryMutation(
    std::string_view job, const std::vector<domain::CIJobVariable>& variables) {
  if (!isDecimalDigits(job)) return unsupported();
  const std::string document =
      "mutation($variables: [CiVariableInput!]) {\n  jobRetry(input: {id: \"gid://gitlab/Ci::Build/" +
      std::string(job) + "\", variables: $variables}) {\n    job { id }\n    errors\n  }\n}";
  return jsonBody(qv::Json{{"query", document}, {"variables", {{"variables", variableArray(variables)}}}});
}

std::string jobPath(const domain::CIJob& job) {
  return "projects/" + job.projectID.rawValue + "/jobs/" + job.id.rawValue;
}

std::string runPath(const domain::CIRun& run) {
  return "projects/" + run.projectID.rawValue + "/pipelines/" + run.id.rawValue;
}

}  // namespace

std::size_t incompleteUtf8Tail(std::string_view bytes) {
  // A sequence is at most four bytes: look back over at most three continuation bytes to its lead.
  std::size_t continuations = 0;
  while (continuations < 3 && continuations < bytes.size() &&
         (static_cast<unsigned char>(bytes[bytes.size() - 1 - continuations]) & 0xC0) == 0x80)
    ++continuations;
  if (continuations == bytes.size()) return 0;
  const auto lead = static_cast<unsigned char>(bytes[bytes.size() - 1 - continuations]);
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF)
    length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4)
    length = 4;
  return length > continuations + 1 ? continuations + 1 : 0;
}

ProviderResult<void> GitLabPipelineProvider::postIgnoringAnswer(std::string path,
                                                                std::optional<qv::Bytes> body) {
  QV_CO_TRY_VOID(co_await client_->post(std::move(path), {}, std::move(body), false));
  co_return std::expected<void, CIProviderFailure>{};
}

ProviderResult<void> GitLabPipelineProvider::cancel(domain::CIRun run) {
  co_return co_await postIgnoringAnswer(runPath(run) + "/cancel", std::nullopt);
}

ProviderResult<void> GitLabPipelineProvider::rerun(domain::CIRun run) {
  co_return co_await postIgnoringAnswer(runPath(run) + "/retry", std::nullopt);
}

ProviderResult<std::vector<domain::CIPendingDecision>> GitLabPipelineProvider::pendingDecisions(
    domain::CIRun) {
  co_return std::vector<domain::CIPendingDecision>{};
}

ProviderResult<void> GitLabPipelineProvider::decide(domain::CIPendingDecision, domain::CIRun, bool,
                                                    std::string) {
  co_return unsupported();
}

ProviderResult<void> GitLabPipelineProvider::rerunFailedJobs(domain::CIRun) {
  co_return unsupported();
}

ProviderResult<void> GitLabPipelineProvider::rerunWithDebugLogging(domain::CIRun, bool) {
  co_return unsupported();
}

ProviderResult<void> GitLabPipelineProvider::rerunJobWithDebugLogging(domain::CIJob) {
  co_return unsupported();
}

ProviderResult<void> GitLabPipelineProvider::act(domain::CIJobAction action, domain::CIJob job) {
  const std::string verb = action == domain::CIJobAction::play    ? "play"
                           : action == domain::CIJobAction::retry ? "retry"
                                                                  : "cancel";
  co_return co_await postIgnoringAnswer(jobPath(job) + "/" + verb, std::nullopt);
}

ProviderResult<void> GitLabPipelineProvider::play(domain::CIJob job,
                                                  std::vector<domain::CIJobVariable> variables) {
  std::optional<qv::Bytes> body;
  if (!variables.empty()) {
    QV_CO_TRY(auto made, jsonBody(qv::Json{{"job_variables_attributes", variableArray(variables)}}));
    body = std::move(made);
  }
  co_return co_await postIgnoringAnswer(jobPath(job) + "/play", std::move(body));
}

ProviderResult<void> GitLabPipelineProvider::retry(domain::CIJob job,
                                                   std::vector<domain::CIJobVariable> variables) {
  if (variables.empty()) co_return co_await act(domain::CIJobAction::retry, std::move(job));
  QV_CO_TRY(auto body, retryMutation(job.id.rawValue, variables));
  QV_CO_TRY(auto answer, co_await client_->graphQL(gitLabGraphQLEndpoint(account_.apiRoot), std::move(body)));
  const auto bytes = answer.body.span();
  if (auto error = graphQLFailure(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                  "jobRetry"))
    co_return std::unexpected(CIProviderFailure{failure::providerFailure{200, std::move(*error)}});
  co_return std::expected<void, CIProviderFailure>{};
}

ProviderResult<std::vector<domain::CIArtifact>> GitLabPipelineProvider::artifacts(domain::CIRun run) {
  QueryItems query{{"per_page", "100"}};
  QV_CO_TRY(auto answer, co_await client_->get(runPath(run) + "/jobs", query, {}, true));
  QV_CO_TRY(auto jobs, decodeGitLab<std::vector<GitLabJob>>(answer.body));
  std::vector<domain::CIArtifact> artifacts;
  for (const auto& job : jobs) {
    for (const auto& artifact : job.artifacts.value_or(std::vector<GitLabArtifact>{})) {
      if (artifact.fileType != "archive") continue;
      const auto id = std::to_string(job.id);
      artifacts.push_back(
          domain::CIArtifact{id, job.name + " \u00B7 " + artifact.filename.value_or("artifacts.zip"),
                             artifact.size, false, domain::CIJobID{id}});
    }
  }
  co_return artifacts;
}

ProviderResult<void> GitLabPipelineProvider::downloadArtifact(domain::CIArtifact artifact, domain::CIRun run,
                                                              std::filesystem::path destination,
                                                              DownloadProgressHandler progress) {
  co_return co_await client_->download(
      "projects/" + run.projectID.rawValue + "/jobs/" + artifact.id + "/artifacts", std::move(destination),
      {}, std::move(progress), 2);
}

ProviderResult<CILogChunk> GitLabPipelineProvider::log(domain::CIJob job, std::int64_t offset) {
  QV_CO_TRY(auto answer, co_await client_->getRange(jobPath(job) + "/trace", {}, offset, 2));
  const auto bytes = answer.body().span();
  std::string_view body(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const auto size = static_cast<std::int64_t>(body.size());
  CILogChunk chunk;
  chunk.isComplete = !domain::isActive(job.status);
  std::string_view piece = body;
  std::int64_t end = size;
  if (answer.status() == 206) {
    end = offset + size;
  } else if (offset > 0 && size < offset) {
    chunk.replacesPreviousContent = true;
  } else if (offset > 0) {
    piece = body.substr(static_cast<std::size_t>(offset));
  }
  // A character cut at the end waits for its remaining bytes in the next piece, unless none will come.
  if (!chunk.isComplete) {
    const auto cut = incompleteUtf8Tail(piece);
    piece.remove_suffix(cut);
    end -= static_cast<std::int64_t>(cut);
  }
  chunk.text = qv::text::sanitizeUtf8(piece);
  chunk.nextOffset = end;
  co_return chunk;
}

}  // namespace qv::cicd::gitlab
