// The pipeline provider of one TeamCity server: its projects (the root left out), their build
// configurations as pipelines, builds as runs with exactly one job (the build log), approvals of queued
// builds, top-level artifacts and the whole build log.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CICDKit/PipelineProvider.h"
#include "CICDKit/ProviderHTTPClient.h"
#include "CICDKit/ProviderTexts.h"
#include "CICDKit/teamcity/TeamCityPayloads.h"

namespace qv::cicd::teamcity {

// The members of a build every answer that becomes a run asks for.
inline constexpr std::string_view buildFields =
    "id,number,status,state,branchName,webUrl,queuedDate,startDate,finishDate,canceledInfo(user(username,name)),"
    "triggered(type,user(username,name)),revisions(revision(version))";

domain::CIStatus runStatus(const std::optional<std::string>& state, const std::optional<std::string>& status,
                           bool cancelled);
std::string providerStatusText(const std::optional<std::string>& state, const std::optional<std::string>& status,
                               bool cancelled);
// Projects' names, outermost first, joined with " / "; the root's is empty and cycles end.
std::string fullProjectName(const std::string& id, const std::vector<TeamCityProject>& projects);

// What a parameter's typeSpec text says about how its value is asked for.
struct ParameterTypeSpec {
  domain::CIParameterKind kind;
  std::optional<std::string> display;
  std::optional<std::string> label;
  std::optional<std::string> explanation;
  friend bool operator==(const ParameterTypeSpec&, const ParameterTypeSpec&) = default;
};
// The key='value' attributes of a typeSpec text ('' standing for a quote); values never closed are
// dropped, unquoted values are not recognised.
std::map<std::string, std::string> parseAttributes(std::string_view text);
ParameterTypeSpec parseTypeSpec(std::string_view text);
// None for the server's own parameters ("teamcity."), unnamed and hidden ones.
std::optional<domain::CIParameter> makeParameter(const TeamCityProperty& property);
// Whether a build's property must not be sent again: the server's own values, build numbers, passwords,
// stored credentials and masked values.
bool isWithheldFromRerun(std::string_view name, std::string_view value, const std::optional<std::string>& typeSpec);
// The properties a rerun sends: replayable ones that differ from the configuration's current values.
std::map<std::string, std::string> rerunProperties(const std::vector<TeamCityProperty>& source,
                                                   const std::optional<ParameterValues>& current);
// Who still has to approve: users by name, then groups short of approvals as "name approved/required",
// joined with " · "; none when nobody is missing.
std::optional<std::string> approvalExplanation(const TeamCityApprovalInfo& info);

class TeamCityProvider final : public PipelineProvider {
 public:
  // The client sends the account's token in bearer form.
  TeamCityProvider(domain::CIAccount account, std::shared_ptr<ProviderHTTPClient> client, ProviderTexts texts);

  const domain::CIAccount& account() const override { return account_; }
  ProviderResult<CIAccountIdentity> identify() override;
  ProviderResult<std::vector<domain::CIProject>> projects() override;
  // The build configurations, each with its latest build of any state.
  ProviderResult<std::vector<domain::CIPipeline>> pipelines(domain::CIProject project) override;
  ProviderResult<std::vector<domain::CIRun>> runs(domain::CIPipeline pipeline, std::int64_t limit) override;
  // The one job of the build, made without a request.
  ProviderResult<std::vector<domain::CIJob>> jobs(domain::CIRun run) override;
  ProviderResult<domain::CIRun> run(domain::CIRun run) override;
  ProviderResult<bool> probe(domain::CIProject project) override;
  ProviderResult<std::vector<domain::CIRef>> branches(domain::CIPipeline pipeline) override;
  ProviderResult<domain::CIParameterSet> parameters(domain::CIPipeline pipeline) override;
  ProviderResult<ParameterValues> runParameters(domain::CIRun run) override;
  // The queued build as a run.
  ProviderResult<std::optional<domain::CIRun>> dispatch(CIDispatchRequest request) override;
  ProviderResult<void> cancel(domain::CIRun run) override;
  // The approval a build awaiting a decision waits for; any failure gives none.
  ProviderResult<std::vector<domain::CIPendingDecision>> pendingDecisions(domain::CIRun run) override;
  // Approves; a rejection is unsupported.
  ProviderResult<void> decide(domain::CIPendingDecision decision, domain::CIRun run, bool approve,
                              std::string comment) override;
  ProviderResult<void> rerunFailedJobs(domain::CIRun run) override;
  // Queues the build again on its branch and changes, with the parameters that differ from the
  // configuration's current values.
  ProviderResult<void> rerun(domain::CIRun run) override;
  ProviderResult<void> rerunWithDebugLogging(domain::CIRun run, bool failedJobsOnly) override;
  ProviderResult<void> rerunJobWithDebugLogging(domain::CIJob job) override;
  ProviderResult<void> act(domain::CIJobAction action, domain::CIJob job) override;
  ProviderResult<void> retry(domain::CIJob job, std::vector<domain::CIJobVariable> variables) override;
  // The files at the top level of the build's artifacts.
  ProviderResult<std::vector<domain::CIArtifact>> artifacts(domain::CIRun run) override;
  ProviderResult<void> downloadArtifact(domain::CIArtifact artifact, domain::CIRun run,
                                        std::filesystem::path destination,
                                        DownloadProgressHandler progress) override;
  // The whole build log at every call, replacing what the caller holds.
  ProviderResult<CILogChunk> log(domain::CIJob job, std::int64_t offset) override;

  domain::CIRun makeRun(const TeamCityBuild& build, const domain::CIPipelineID& pipeline,
                        const domain::CIProjectID& project) const;

 private:
  // The configuration's current values by name.
  ProviderResult<ParameterValues> parameterValues(std::string buildType);

  const domain::CIAccount account_;
  const std::shared_ptr<ProviderHTTPClient> client_;
  const ProviderTexts texts_;
};

std::shared_ptr<PipelineProvider> makeTeamCityProvider(domain::CIAccount account,
                                                       std::shared_ptr<ProviderHTTPClient> client, ProviderTexts texts);

}  // namespace qv::cicd::teamcity
