// The pipeline provider of one Jenkins server: its top level and folders are projects, the buildable jobs
// in them pipelines, a job's builds runs, and each build a run with exactly one job.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CICDKit/PipelineProvider.h"
#include "CICDKit/ProviderHTTPClient.h"
#include "CICDKit/ProviderTexts.h"
#include "CICDKit/jenkins/JenkinsPayloads.h"

namespace qv::cicd::jenkins {

// A build of a job, as a run id "<job full name>#<number>" names it.
struct BuildReference {
  std::string job;
  std::int64_t number = 0;
  friend bool operator==(const BuildReference&, const BuildReference&) = default;
};

// Cut at the last "#"; none unless a decimal 64-bit number (with an optional sign) follows it.
std::optional<BuildReference> buildReference(std::string_view id);
// "job/<piece>/job/<piece>…", each piece percent-encoded; empty for the top level.
std::string jobPath(std::string_view fullName);
// The job path, "/" and the build number.
std::string buildPath(const BuildReference& build);
// The job path and "/api/json", or "api/json" for the top level.
std::string apiPath(std::string_view fullName);
domain::CIStatus jenkinsBuildStatus(const std::optional<std::string>& result, std::optional<bool> building);
// Without the first of "refs/remotes/origin/", "refs/heads/", "refs/tags/", "origin/" it starts with.
std::string normalisedBranch(const std::optional<std::string>& name);
// The named stages as steps, numbered by their place in the list.
std::vector<domain::CIStep> stepsOf(const JenkinsWorkflowRun& run);
domain::CIStatus jenkinsStageStatus(const std::optional<std::string>& status);
// None for a definition without a name.
std::optional<domain::CIParameter> ciParameter(const JenkinsParameterDefinition& definition);

// What an input step asks for: parameters the user can fill in, or the names of values no parameter can
// describe (a file, an unknown kind), never both.
struct InputRequest {
  std::vector<domain::CIParameter> parameters;
  std::vector<std::string> requestedValues;
  friend bool operator==(const InputRequest&, const InputRequest&) = default;
};
InputRequest inputParameters(const std::vector<JenkinsPendingInputParameter>& inputs);
// The decision's id when it can stand in a path: ASCII letters, digits, "-" and "_" only.
std::expected<std::string, domain::CIProviderFailure> inputID(const domain::CIPendingDecision& decision);
// The decision of one input a run waits at; none for an input without an id.
std::optional<domain::CIPendingDecision> pendingDecision(const JenkinsPendingInput& input, const domain::CIRun& run);

class JenkinsProvider final : public PipelineProvider {
 public:
  // The client sends the account's login and token as basic credentials.
  JenkinsProvider(domain::CIAccount account, std::shared_ptr<ProviderHTTPClient> client, NowFunction now,
                  ProviderTexts texts);

  const domain::CIAccount& account() const override { return account_; }
  ProviderResult<CIAccountIdentity> identify() override;
  // The top level (when it holds a job) and the folders up to three levels deep, in pre-order.
  ProviderResult<std::vector<domain::CIProject>> projects() override;
  // The buildable jobs directly in the folder, with their last builds.
  ProviderResult<std::vector<domain::CIPipeline>> pipelines(domain::CIProject project) override;
  ProviderResult<std::vector<domain::CIRun>> runs(domain::CIPipeline pipeline, std::int64_t limit) override;
  // The one build job, made without a request.
  ProviderResult<std::vector<domain::CIJob>> jobs(domain::CIRun run) override;
  ProviderResult<domain::CIRun> run(domain::CIRun run) override;
  ProviderResult<bool> probe(domain::CIProject project) override;
  ProviderResult<domain::CIParameterSet> parameters(domain::CIPipeline pipeline) override;
  ProviderResult<ParameterValues> runParameters(domain::CIRun run) override;
  // Never reports the started build: it shows up in runs.
  ProviderResult<std::optional<domain::CIRun>> dispatch(CIDispatchRequest request) override;
  ProviderResult<void> cancel(domain::CIRun run) override;
  // Starts the job again with the values the build ran with.
  ProviderResult<void> rerun(domain::CIRun run) override;
  ProviderResult<void> act(domain::CIJobAction action, domain::CIJob job) override;
  // The stages of a pipeline build; any failure gives none, and a job whose builds have no stage
  // document is not asked again.
  ProviderResult<std::vector<domain::CIStep>> steps(domain::CIJob job, domain::CIRun run) override;
  // The inputs a queued or running pipeline build waits at; any failure gives none.
  ProviderResult<std::vector<domain::CIPendingDecision>> pendingDecisions(domain::CIRun run) override;
  // Proceeds past an input that asks for nothing, or aborts any; the comment is not sent.
  ProviderResult<void> decide(domain::CIPendingDecision decision, domain::CIRun run, bool approve,
                              std::string comment) override;
  // Submits the input's parameters, each taking its default when no value is given.
  ProviderResult<void> approve(domain::CIPendingDecision decision, domain::CIRun run,
                               ParameterValues values) override;
  ProviderResult<std::vector<domain::CIArtifact>> artifacts(domain::CIRun run) override;
  ProviderResult<void> downloadArtifact(domain::CIArtifact artifact, domain::CIRun run,
                                        std::filesystem::path destination,
                                        DownloadProgressHandler progress) override;
  ProviderResult<std::optional<std::int64_t>> artifactSize(domain::CIArtifact artifact,
                                                           domain::CIRun run) override;
  // The console text from the offset, through the progressive text endpoint.
  ProviderResult<CILogChunk> log(domain::CIJob job, std::int64_t offset) override;

  domain::CIRun makeRun(const JenkinsBuild& build, const domain::CIPipelineID& pipeline,
                        const domain::CIProjectID& project) const;

 private:
  std::optional<domain::CIPipeline> pipelineOf(const JenkinsNode& node, const domain::CIProject& project);
  // Starts the job through "buildWithParameters" (values in a form body) or "build".
  ProviderResult<void> trigger(std::string job, ParameterValues parameters);
  ProviderResult<bool> isParameterized(std::string job);
  ProviderResult<ParameterValues> buildParameters(BuildReference build);
  void rememberParameterized(const std::string& job, bool value);
  // Whether the job's builds are known not to answer the stage interface.
  bool lacksStages(const std::string& job);
  void rememberStages(const std::string& job, bool value);

  const domain::CIAccount account_;
  const std::shared_ptr<ProviderHTTPClient> client_;
  const NowFunction now_;
  const ProviderTexts texts_;

  std::mutex lock_;
  // Job full name to whether it declares build parameters, as last seen.
  std::map<std::string, bool> parameterized_;
  // Job full name to whether its builds answer the stage interface; false once one answered "not found".
  std::map<std::string, bool> describesStages_;
};

std::shared_ptr<PipelineProvider> makeJenkinsProvider(domain::CIAccount account,
                                                      std::shared_ptr<ProviderHTTPClient> client, NowFunction now,
                                                      ProviderTexts texts);

}  // namespace qv::cicd::jenkins
