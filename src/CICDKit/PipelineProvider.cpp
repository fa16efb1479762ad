// The defaults of the pipeline provider interface and its small values.
#include "CICDKit/PipelineProvider.h"

namespace qv::cicd {
namespace {

std::unexpected<domain::CIProviderFailure> unsupported() {
  return std::unexpected(domain::CIProviderFailure{domain::CIProviderFailureCase::unsupportedAction{}});
}

}  // namespace

ParameterValues CIDispatchRequest::allParameters() const {
  ParameterValues values = extraParameters;
  for (const auto& [name, value] : parameters) values.insert_or_assign(name, value);
  return values;
}

CILogChunk CILogChunk::nothingNew(std::int64_t offset) {
  return CILogChunk{"", offset, false, false};
}

ProviderResult<std::vector<domain::CIRef>> PipelineProvider::branches(domain::CIPipeline) {
  co_return std::vector<domain::CIRef>{};
}

ProviderResult<ParameterValues> PipelineProvider::runParameters(domain::CIRun) {
  co_return ParameterValues{};
}

ProviderResult<std::vector<domain::CIPendingDecision>> PipelineProvider::pendingDecisions(domain::CIRun) {
  co_return std::vector<domain::CIPendingDecision>{};
}

ProviderResult<void> PipelineProvider::decide(domain::CIPendingDecision, domain::CIRun, bool, std::string) {
  co_return unsupported();
}

ProviderResult<void> PipelineProvider::approve(domain::CIPendingDecision decision, domain::CIRun run,
                                               ParameterValues values) {
  if (!values.empty() || !decision.parameters.empty()) co_return unsupported();
  std::string noComment;
  co_return co_await decide(std::move(decision), std::move(run), true, std::move(noComment));
}

ProviderResult<void> PipelineProvider::rerunFailedJobs(domain::CIRun) {
  co_return unsupported();
}

ProviderResult<void> PipelineProvider::rerunWithDebugLogging(domain::CIRun, bool) {
  co_return unsupported();
}

ProviderResult<void> PipelineProvider::rerunJobWithDebugLogging(domain::CIJob) {
  co_return unsupported();
}

ProviderResult<std::vector<domain::CICommit>> PipelineProvider::commits(domain::CIPipeline, std::string,
                                                                        std::int64_t) {
  co_return std::vector<domain::CICommit>{};
}

ProviderResult<void> PipelineProvider::play(domain::CIJob job, std::vector<domain::CIJobVariable> variables) {
  if (!variables.empty()) co_return unsupported();
  co_return co_await act(domain::CIJobAction::play, std::move(job));
}

ProviderResult<void> PipelineProvider::retry(domain::CIJob, std::vector<domain::CIJobVariable>) {
  co_return unsupported();
}

ProviderResult<std::optional<std::vector<domain::CIJobAttempt>>> PipelineProvider::attempts(
    domain::CIJob, domain::CIPipeline, std::int64_t) {
  co_return std::optional<std::vector<domain::CIJobAttempt>>{};
}

ProviderResult<std::vector<domain::CIStep>> PipelineProvider::steps(domain::CIJob job, domain::CIRun) {
  co_return std::move(job.steps);
}

ProviderResult<std::optional<std::int64_t>> PipelineProvider::artifactSize(domain::CIArtifact artifact,
                                                                           domain::CIRun) {
  co_return artifact.sizeInBytes;
}

ProviderResult<void> PipelineProvider::downloadArtifact(domain::CIArtifact artifact, domain::CIRun run,
                                                        std::filesystem::path destination) {
  DownloadProgressHandler ignore = [](domain::CIDownloadProgress) {};
  co_return co_await downloadArtifact(std::move(artifact), std::move(run), std::move(destination),
                                      std::move(ignore));
}

}  // namespace qv::cicd
