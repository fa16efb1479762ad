// The pipeline provider of one GitLab account: each project shows one pipeline standing for its CI file,
// and every GitLab pipeline of the project is a run of it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CICDKit/PipelineProvider.h"
#include "CICDKit/ProviderHTTPClient.h"
#include "CICDKit/ProviderTexts.h"
#include "CICDKit/gitlab/GitLabPayloads.h"

namespace qv::cicd::gitlab {

class GitLabPipelineProvider final : public PipelineProvider {
 public:
  // The client carries the account's token as "PRIVATE-TOKEN".
  GitLabPipelineProvider(domain::CIAccount account, std::shared_ptr<ProviderHTTPClient> client,
                         NowFunction now, ProviderTexts texts);

  const domain::CIAccount& account() const override { return account_; }
  ProviderResult<CIAccountIdentity> identify() override;
  // Projects with CI jobs, one page of 100, most recently active first.
  ProviderResult<std::vector<domain::CIProject>> projects() override;
  // Always the one pipeline of the project's CI file, with its newest run.
  ProviderResult<std::vector<domain::CIPipeline>> pipelines(domain::CIProject project) override;
  ProviderResult<std::vector<domain::CIRun>> runs(domain::CIPipeline pipeline, std::int64_t limit) override;
  ProviderResult<std::vector<domain::CIJob>> jobs(domain::CIRun run) override;
  ProviderResult<domain::CIRun> run(domain::CIRun run) override;
  ProviderResult<bool> probe(domain::CIProject project) override;
  // Most recently updated first where the server can sort them.
  ProviderResult<std::vector<domain::CIRef>> branches(domain::CIPipeline pipeline) override;
  // The CI file's declared inputs; any further variables are accepted.
  ProviderResult<domain::CIParameterSet> parameters(domain::CIPipeline pipeline) override;
  // The environment variables the pipeline ran with.
  ProviderResult<ParameterValues> runParameters(domain::CIRun run) override;
  ProviderResult<std::optional<domain::CIRun>> dispatch(CIDispatchRequest request) override;
  ProviderResult<void> cancel(domain::CIRun run) override;
  ProviderResult<std::vector<domain::CIPendingDecision>> pendingDecisions(domain::CIRun run) override;
  ProviderResult<void> decide(domain::CIPendingDecision decision, domain::CIRun run, bool approve,
                              std::string comment) override;
  ProviderResult<void> rerunFailedJobs(domain::CIRun run) override;
  // Retries the pipeline's failed jobs.
  ProviderResult<void> rerun(domain::CIRun run) override;
  ProviderResult<void> rerunWithDebugLogging(domain::CIRun run, bool failedJobsOnly) override;
  ProviderResult<void> rerunJobWithDebugLogging(domain::CIJob job) override;
  ProviderResult<std::vector<domain::CICommit>> commits(domain::CIPipeline pipeline, std::string ref,
                                                        std::int64_t limit) override;
  ProviderResult<void> act(domain::CIJobAction action, domain::CIJob job) override;
  ProviderResult<void> play(domain::CIJob job, std::vector<domain::CIJobVariable> variables) override;
  // With variables through GraphQL's jobRetry: REST cannot pass them.
  ProviderResult<void> retry(domain::CIJob job, std::vector<domain::CIJobVariable> variables) override;
  // The same-named job in any pipeline of the project, up to three pages of the project's jobs.
  ProviderResult<std::optional<std::vector<domain::CIJobAttempt>>> attempts(domain::CIJob job,
                                                                            domain::CIPipeline pipeline,
                                                                            std::int64_t limit) override;
  // The archive of each job that has one.
  ProviderResult<std::vector<domain::CIArtifact>> artifacts(domain::CIRun run) override;
  ProviderResult<void> downloadArtifact(domain::CIArtifact artifact, domain::CIRun run,
                                        std::filesystem::path destination,
                                        DownloadProgressHandler progress) override;
  // The trace after the offset; a character cut at the end of a piece is left for the next piece.
  ProviderResult<CILogChunk> log(domain::CIJob job, std::int64_t offset) override;

  domain::CIRun makeRun(const GitLabPipeline& pipeline, const domain::CIProjectID& project);
  domain::CIJob makeJob(const GitLabJob& job, const domain::CIRun& run) const;

 private:
  // Titles of the commits of unnamed pipelines, read for at most three refs; never fails.
  concurrency::Async<void> loadCommitTitles(std::vector<GitLabPipeline> pipelines,
                                            domain::CIProjectID project, std::int64_t limit);
  ProviderResult<void> postIgnoringAnswer(std::string path, std::optional<qv::Bytes> body);

  const domain::CIAccount account_;
  const std::shared_ptr<ProviderHTTPClient> client_;
  const NowFunction now_;
  const ProviderTexts texts_;

  std::mutex lock_;
  // Commit hash to title; an empty title was looked for and not found.
  std::map<std::string, std::string> commitTitles_;
};

std::shared_ptr<PipelineProvider> makeGitLabPipelineProvider(domain::CIAccount account,
                                                             std::shared_ptr<ProviderHTTPClient> client,
                                                             NowFunction now, ProviderTexts texts);

// A path as one URL path segment: everything but letters, marks and digits of any script and ".-_~"
// percent-encoded, "/" included. None for text that is not UTF-8.
std::optional<std::string> encodedPathSegment(std::string_view path);
// How many bytes at the end of `bytes` begin a UTF-8 sequence that the bytes after them would complete.
std::size_t incompleteUtf8Tail(std::string_view bytes);

}  // namespace qv::cicd::gitlab
