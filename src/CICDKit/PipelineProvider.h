// The interface through which the agent talks to one CI account, whatever CI system serves it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Concurrency/Async.h"
#include "domain/CIArtifact.h"
#include "domain/CIParameter.h"
#include "domain/CIPipeline.h"
#include "domain/CIProviderFailure.h"
#include "domain/CIRun.h"

namespace qv::cicd {

template <class T>
using ProviderResult = concurrency::Async<std::expected<T, domain::CIProviderFailure>>;

using ParameterValues = std::map<std::string, std::string>;
using DownloadProgressHandler = std::function<void(domain::CIDownloadProgress)>;
// Wall time, callable from any thread.
using NowFunction = std::function<qv::Timestamp()>;

struct CIDispatchRequest {
  domain::CIPipeline pipeline;
  std::string ref;
  // Values of the declared parameters, by name.
  ParameterValues parameters;
  // Pairs beyond the declared ones, for pipelines that accept them.
  ParameterValues extraParameters;

  // Every value to send: the extra ones, with declared values winning over extras of the same name.
  ParameterValues allParameters() const;

  friend bool operator==(const CIDispatchRequest&, const CIDispatchRequest&) = default;
};

// Whose credentials a token is.
struct CIAccountIdentity {
  std::string login;
  std::string displayName;
  friend bool operator==(const CIAccountIdentity&, const CIAccountIdentity&) = default;
};

// One piece of a job's log.
struct CILogChunk {
  std::string text;
  // Where the next read continues.
  std::int64_t nextOffset = 0;
  // The text is the whole log so far and replaces what the caller holds.
  bool replacesPreviousContent = false;
  bool isComplete = false;

  static CILogChunk nothingNew(std::int64_t offset);

  friend bool operator==(const CILogChunk&, const CILogChunk&) = default;
};

// One implementation per CI system, each an actor owning its account's HTTP client. Operations a system
// does not offer either give a neutral answer or fail with unsupportedAction; those defaults live here.
class PipelineProvider {
 public:
  virtual ~PipelineProvider() = default;

  // Fixed for the provider's life; read without waiting for the actor.
  virtual const domain::CIAccount& account() const = 0;

  // The owner of the account's credentials; typically unauthorized when the token is refused.
  virtual ProviderResult<CIAccountIdentity> identify() = 0;
  virtual ProviderResult<std::vector<domain::CIProject>> projects() = 0;
  virtual ProviderResult<std::vector<domain::CIPipeline>> pipelines(domain::CIProject project) = 0;
  virtual ProviderResult<std::vector<domain::CIRun>> runs(domain::CIPipeline pipeline,
                                                          std::int64_t limit) = 0;
  virtual ProviderResult<std::vector<domain::CIJob>> jobs(domain::CIRun run) = 0;
  // The run's current state, fetched anew.
  virtual ProviderResult<domain::CIRun> run(domain::CIRun run) = 0;
  // One small request: whether the project holds at least one pipeline (and its CI data can be read).
  virtual ProviderResult<bool> probe(domain::CIProject project) = 0;
  virtual ProviderResult<std::vector<domain::CIRef>> branches(domain::CIPipeline pipeline);
  virtual ProviderResult<domain::CIParameterSet> parameters(domain::CIPipeline pipeline) = 0;
  virtual ProviderResult<ParameterValues> runParameters(domain::CIRun run);
  // The started run when the provider reports it at once.
  virtual ProviderResult<std::optional<domain::CIRun>> dispatch(CIDispatchRequest request) = 0;
  virtual ProviderResult<void> cancel(domain::CIRun run) = 0;
  virtual ProviderResult<std::vector<domain::CIPendingDecision>> pendingDecisions(domain::CIRun run);
  virtual ProviderResult<void> decide(domain::CIPendingDecision decision, domain::CIRun run, bool approve,
                                      std::string comment);
  // By default only a decision that asks for nothing, approved through decide with an empty comment.
  virtual ProviderResult<void> approve(domain::CIPendingDecision decision, domain::CIRun run,
                                       ParameterValues values);
  virtual ProviderResult<void> rerunFailedJobs(domain::CIRun run);
  virtual ProviderResult<void> rerun(domain::CIRun run) = 0;
  virtual ProviderResult<void> rerunWithDebugLogging(domain::CIRun run, bool failedJobsOnly);
  virtual ProviderResult<void> rerunJobWithDebugLogging(domain::CIJob job);
  virtual ProviderResult<std::vector<domain::CICommit>> commits(domain::CIPipeline pipeline, std::string ref,
                                                                std::int64_t limit);
  virtual ProviderResult<void> act(domain::CIJobAction action, domain::CIJob job) = 0;
  // By default only without variables, as the play action.
  virtual ProviderResult<void> play(domain::CIJob job, std::vector<domain::CIJobVariable> variables);
  virtual ProviderResult<void> retry(domain::CIJob job, std::vector<domain::CIJobVariable> variables);
  // None when the provider cannot tell, which differs from an empty list (it looked and found none).
  virtual ProviderResult<std::optional<std::vector<domain::CIJobAttempt>>> attempts(
      domain::CIJob job, domain::CIPipeline pipeline, std::int64_t limit);
  virtual ProviderResult<std::vector<domain::CIStep>> steps(domain::CIJob job, domain::CIRun run);
  virtual ProviderResult<std::vector<domain::CIArtifact>> artifacts(domain::CIRun run) = 0;
  // Progress may be reported on any thread. Fails with expired for an expired artifact.
  virtual ProviderResult<void> downloadArtifact(domain::CIArtifact artifact, domain::CIRun run,
                                                std::filesystem::path destination,
                                                DownloadProgressHandler progress) = 0;
  virtual ProviderResult<std::optional<std::int64_t>> artifactSize(domain::CIArtifact artifact,
                                                                   domain::CIRun run);
  // While the job is queued or running and no log can be had yet, logNotReadyYet rather than notFound.
  virtual ProviderResult<CILogChunk> log(domain::CIJob job, std::int64_t offset) = 0;

  ProviderResult<void> downloadArtifact(domain::CIArtifact artifact, domain::CIRun run,
                                        std::filesystem::path destination);
};

}  // namespace qv::cicd
