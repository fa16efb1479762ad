// The pipeline provider of one GitHub Actions account: repositories as projects, workflows as pipelines,
// workflow runs with their jobs and steps, over GitHub's REST API.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CICDKit/PipelineDefinitionReader.h"
#include "CICDKit/PipelineProvider.h"
#include "CICDKit/ProviderHTTPClient.h"
#include "CICDKit/github/GitHubPayloads.h"

namespace qv::cicd::github {

class GitHubActionsProvider final : public PipelineProvider {
 public:
  // The client carries the account's bearer token and GitHub's media type and API version headers.
  GitHubActionsProvider(domain::CIAccount account, std::shared_ptr<ProviderHTTPClient> client,
                        NowFunction now);

  const domain::CIAccount& account() const override { return account_; }
  ProviderResult<CIAccountIdentity> identify() override;
  // Archived and disabled repositories left out; one page of 100, most recently pushed first.
  ProviderResult<std::vector<domain::CIProject>> projects() override;
  // Each workflow with its newest run: one listing of the repository's newest runs, plus a probe per
  // workflow that the listing misses and whose newest run is unknown or was still active.
  ProviderResult<std::vector<domain::CIPipeline>> pipelines(domain::CIProject project) override;
  ProviderResult<std::vector<domain::CIRun>> runs(domain::CIPipeline pipeline, std::int64_t limit) override;
  ProviderResult<std::vector<domain::CIJob>> jobs(domain::CIRun run) override;
  ProviderResult<domain::CIRun> run(domain::CIRun run) override;
  // Whether the repository has at least one workflow.
  ProviderResult<bool> probe(domain::CIProject project) override;
  // The default branch is not marked: GitHub's branch list does not say which it is.
  ProviderResult<std::vector<domain::CIRef>> branches(domain::CIPipeline pipeline) override;
  // The workflow file's manual-dispatch inputs; a file that cannot be read declares nothing.
  ProviderResult<domain::CIParameterSet> parameters(domain::CIPipeline pipeline) override;
  ProviderResult<std::optional<domain::CIRun>> dispatch(CIDispatchRequest request) override;
  ProviderResult<void> cancel(domain::CIRun run) override;
  // The run's protected environments waiting for a reviewer; asked only of a run awaiting a decision.
  ProviderResult<std::vector<domain::CIPendingDecision>> pendingDecisions(domain::CIRun run) override;
  ProviderResult<void> decide(domain::CIPendingDecision decision, domain::CIRun run, bool approve,
                              std::string comment) override;
  ProviderResult<void> rerunFailedJobs(domain::CIRun run) override;
  ProviderResult<void> rerun(domain::CIRun run) override;
  ProviderResult<void> rerunWithDebugLogging(domain::CIRun run, bool failedJobsOnly) override;
  // Only for a job that offers retry.
  ProviderResult<void> rerunJobWithDebugLogging(domain::CIJob job) override;
  ProviderResult<std::vector<domain::CICommit>> commits(domain::CIPipeline pipeline, std::string ref,
                                                        std::int64_t limit) override;
  // Only retry: GitHub jobs cannot be played or cancelled one by one.
  ProviderResult<void> act(domain::CIJobAction action, domain::CIJob job) override;
  ProviderResult<void> retry(domain::CIJob job, std::vector<domain::CIJobVariable> variables) override;
  // The same-named job in up to five earlier runs of the workflow, newest first.
  ProviderResult<std::optional<std::vector<domain::CIJobAttempt>>> attempts(domain::CIJob job,
                                                                            domain::CIPipeline pipeline,
                                                                            std::int64_t limit) override;
  ProviderResult<std::vector<domain::CIArtifact>> artifacts(domain::CIRun run) override;
  ProviderResult<void> downloadArtifact(domain::CIArtifact artifact, domain::CIRun run,
                                        std::filesystem::path destination,
                                        DownloadProgressHandler progress) override;
  // The whole log at every call; logNotReadyYet while the job is queued or running and GitHub has none.
  ProviderResult<CILogChunk> log(domain::CIJob job, std::int64_t offset) override;

 private:
  using RunsByWorkflow = std::map<std::int64_t, GitHubRun>;

  // Probes the workflows whose newest run the repository listing did not show; failures are skipped.
  concurrency::Async<void> refreshLastRuns(const RunsByWorkflow& newest,
                                           const std::vector<GitHubWorkflow>& workflows,
                                           const domain::CIProject& project);
  // Read once per repository and path; a missing file is remembered as declaring nothing, any other
  // failure is not remembered.
  concurrency::Async<GitHubDefinition> workflowDefinition(std::string path, domain::CIProject project);
  domain::CIRun makeRun(const GitHubRun& run, const domain::CIPipelineID& pipeline,
                        const domain::CIProjectID& project) const;
  domain::CIJob makeJob(const GitHubJob& job, const domain::CIRun& run) const;
  // A POST whose answer body is not read.
  ProviderResult<void> postIgnoringAnswer(std::string path, std::optional<qv::Bytes> body);

  const domain::CIAccount account_;
  const std::shared_ptr<ProviderHTTPClient> client_;
  const NowFunction now_;

  // The caches below change only after a request has finished, never across a wait.
  std::mutex lock_;
  std::map<std::pair<std::string, std::string>, GitHubDefinition> definitions_;
  RunsByWorkflow lastRunByWorkflow_;
  std::set<std::int64_t> probedForLastRun_;
};

std::shared_ptr<PipelineProvider> makeGitHubActionsProvider(domain::CIAccount account,
                                                            std::shared_ptr<ProviderHTTPClient> client,
                                                            NowFunction now);

}  // namespace qv::cicd::github
