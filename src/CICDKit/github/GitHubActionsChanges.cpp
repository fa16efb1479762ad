// The GitHub Actions provider's changes and downloads: dispatch, cancel, reruns, deployment reviews,
// artifacts and job logs.
#include <nlohmann/json.hpp>

#include "CICDKit/ProviderSupport.h"
#include "CICDKit/ResponseValidation.h"
#include "CICDKit/github/GitHubActionsProvider.h"
#include "core/Coder.h"
#include "core/Text.h"

namespace qv::cicd::github {
namespace {

using domain::CIProviderFailure;
namespace failure = domain::CIProviderFailureCase;

std::expected<qv::Bytes, CIProviderFailure> debugRerunBody() {
  return jsonBody(qv::Json{{"enable_debug_logging", true}});
}

std::string runPath(const domain::CIRun& run) {
  return "repos/" + run.projectID.rawValue + "/actions/runs/" + run.id.rawValue;
}

std::string jobRerunPath(const domain::CIJob& job) {
  return "repos/" + job.projectID.rawValue + "/actions/jobs/" + job.id.rawValue + "/rerun";
}

// "a, b · wait 5 min": who may approve and how long the environment waits; none when neither is known.
std::optional<std::string> deploymentExplanation(const std::optional<std::vector<GitHubReviewer>>& reviewers,
                                                 std::optional<std::int64_t> waitTimer) {
  std::vector<std::string> pieces;
  std::string names;
  for (const auto& reviewer : reviewers.value_or(std::vector<GitHubReviewer>{})) {
    if (!reviewer.reviewer) continue;
    const auto& who = reviewer.reviewer->login ? reviewer.reviewer->login : reviewer.reviewer->name;
    if (!who) continue;
    if (!names.empty()) names += ", ";
    names += *who;
  }
  if (!names.empty()) pieces.push_back(std::move(names));
  if (waitTimer && *waitTimer > 0) pieces.push_back("wait " + std::to_string(*waitTimer) + " min");
  if (pieces.empty()) return std::nullopt;
  std::string joined = pieces.front();
  for (std::size_t index = 1; index < pieces.size(); ++index) joined += " \u00B7 " + pieces[index];
  return joined;
}

}  // namespace

ProviderResult<void> GitHubActionsProvider::postIgnoringAnswer(std::string path,
                                                               std::optional<qv::Bytes> body) {
  QV_CO_TRY_VOID(co_await client_->post(std::move(path), {}, std::move(body), false));
  co_return std::expected<void, CIProviderFailure>{};
}

ProviderResult<std::optional<domain::CIRun>> GitHubActionsProvider::dispatch(CIDispatchRequest request) {
  qv::Json json{{"ref", request.ref}};
  // Declared inputs only: GitHub workflows take no others.
  if (!request.parameters.empty()) {
    qv::Json inputs = qv::Json::object();
    for (const auto& [name, value] : request.parameters) inputs[name] = value;
    json["inputs"] = std::move(inputs);
  }
  QV_CO_TRY(auto body, jsonBody(json));
  QV_CO_TRY_VOID(co_await postIgnoringAnswer("repos/" + request.pipeline.projectID.rawValue +
                                                 "/actions/workflows/" + request.pipeline.id.rawValue +
                                                 "/dispatches",
                                             std::move(body)));
  // GitHub's answer does not name the run it starts.
  co_return std::optional<domain::CIRun>{};
}

ProviderResult<void> GitHubActionsProvider::cancel(domain::CIRun run) {
  co_return co_await postIgnoringAnswer(runPath(run) + "/cancel", std::nullopt);
}

ProviderResult<void> GitHubActionsProvider::rerun(domain::CIRun run) {
  co_return co_await postIgnoringAnswer(runPath(run) + "/rerun", std::nullopt);
}

ProviderResult<void> GitHubActionsProvider::rerunFailedJobs(domain::CIRun run) {
  co_return co_await postIgnoringAnswer(runPath(run) + "/rerun-failed-jobs", std::nullopt);
}

ProviderResult<void> GitHubActionsProvider::rerunWithDebugLogging(domain::CIRun run, bool failedJobsOnly) {
  QV_CO_TRY(auto body, debugRerunBody());
  co_return co_await postIgnoringAnswer(runPath(run) + (failedJobsOnly ? "/rerun-failed-jobs" : "/rerun"),
                                        std::move(body));
}

ProviderResult<void> GitHubActionsProvider::rerunJobWithDebugLogging(domain::CIJob job) {
  if (!job.actions.contains(domain::CIJobAction::retry)) co_return unsupported();
  QV_CO_TRY(auto body, debugRerunBody());
  co_return co_await postIgnoringAnswer(jobRerunPath(job), std::move(body));
}

ProviderResult<void> GitHubActionsProvider::act(domain::CIJobAction action, domain::CIJob job) {
  // GitHub refuses a rerun of a running job itself; the job's offered actions are not consulted.
  if (action != domain::CIJobAction::retry) co_return unsupported();
  co_return co_await postIgnoringAnswer(jobRerunPath(job), std::nullopt);
}

ProviderResult<void> GitHubActionsProvider::retry(domain::CIJob, std::vector<domain::CIJobVariable>) {
  co_return unsupported();
}

ProviderResult<std::vector<domain::CIPendingDecision>> GitHubActionsProvider::pendingDecisions(
    domain::CIRun run) {
  if (run.status != domain::CIStatus::awaitingDecision) co_return std::vector<domain::CIPendingDecision>{};
  QV_CO_TRY(auto answer, co_await client_->get(runPath(run) + "/pending_deployments", {}, {}, false));
  QV_CO_TRY(auto deployments, decodeGitHub<std::vector<GitHubPendingDeployment>>(answer.body));
  std::vector<domain::CIPendingDecision> decisions;
  for (const auto& deployment : deployments) {
    if (!deployment.environment || !deployment.environment->id) continue;
    const auto id = std::to_string(*deployment.environment->id);
    domain::CIPendingDecision decision;
    decision.id = id;
    decision.subject = deployment.environment->name.value_or(id);
    decision.explanation = deploymentExplanation(deployment.reviewers, deployment.waitTimer);
    decision.isDecidableByViewer = deployment.currentUserCanApprove.value_or(false);
    decision.allowsRejection = true;
    decision.acceptsComment = true;
    decisions.push_back(std::move(decision));
  }
  co_return decisions;
}

ProviderResult<void> GitHubActionsProvider::decide(domain::CIPendingDecision decision, domain::CIRun run,
                                                   bool approve, std::string comment) {
  const auto environment = headerInteger(decision.id);
  if (!environment)
    co_return std::unexpected(
        CIProviderFailure{failure::malformedResponse{"environment without an id: " + decision.id}});
  qv::Json json{{"environment_ids", qv::Json::array({*environment})},
                {"state", approve ? "approved" : "rejected"},
                {"comment", comment}};
  QV_CO_TRY(auto body, jsonBody(json));
  co_return co_await postIgnoringAnswer(runPath(run) + "/pending_deployments", std::move(body));
}

ProviderResult<std::vector<domain::CIArtifact>> GitHubActionsProvider::artifacts(domain::CIRun run) {
  QueryItems query{{"per_page", "100"}};
  QV_CO_TRY(auto answer, co_await client_->get(runPath(run) + "/artifacts", std::move(query), {}, true));
  QV_CO_TRY(auto list, decodeGitHub<GitHubArtifactList>(answer.body));
  std::vector<domain::CIArtifact> artifacts;
  for (const auto& artifact : list.artifacts) {
    const auto id = std::to_string(artifact.id);
    artifacts.push_back(domain::CIArtifact{id, artifact.name.value_or(id), artifact.sizeInBytes,
                                           artifact.expired.value_or(false), std::nullopt});
  }
  co_return artifacts;
}

ProviderResult<void> GitHubActionsProvider::downloadArtifact(domain::CIArtifact artifact, domain::CIRun run,
                                                             std::filesystem::path destination,
                                                             DownloadProgressHandler progress) {
  if (artifact.isExpired) co_return std::unexpected(CIProviderFailure{failure::expired{}});
  co_return co_await client_->download(
      "repos/" + run.projectID.rawValue + "/actions/artifacts/" + artifact.id + "/zip",
      std::move(destination), {}, std::move(progress), 2);
}

ProviderResult<CILogChunk> GitHubActionsProvider::log(domain::CIJob job, std::int64_t) {
  auto answer = co_await client_->getRange(
      "repos/" + job.projectID.rawValue + "/actions/jobs/" + job.id.rawValue + "/logs", {}, std::nullopt, 2);
  const bool active = domain::isActive(job.status);
  if (!answer) co_return logFailure(std::move(answer.error()), job.status);
  co_return CILogChunk{shownText(answer->body()), 0, true, !active};
}

}  // namespace qv::cicd::github
