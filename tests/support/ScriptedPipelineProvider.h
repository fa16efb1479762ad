// A CI provider whose answers a test writes: each pipeline's newest runs, each run's current state and jobs,
// or a failure, with every call counted. Providers of one factory share the script.
#pragma once

#include <atomic>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CICDKit/PipelineProvider.h"
#include "CICDKit/ProviderFactory.h"

namespace qv::test {

struct PipelineScript {
  using Failure = domain::CIProviderFailure;

  // By pipeline id, newest first.
  std::map<std::string, std::expected<std::vector<domain::CIRun>, Failure>> runs;
  // By run id.
  std::map<std::string, std::expected<domain::CIRun, Failure>> fresh;
  std::map<std::string, std::expected<std::vector<domain::CIJob>, Failure>> jobs;
  // "runs <pipeline>", "run <run>", "jobs <run>", in the order asked.
  std::vector<std::string> calls;
  std::mutex mutex;

  static Failure failed() { return Failure{domain::CIProviderFailureCase::unauthorized{}}; }

  void setRuns(const std::string& pipeline, std::vector<domain::CIRun> list) {
    std::lock_guard lock(mutex);
    runs.insert_or_assign(pipeline, std::move(list));
  }
  void failRuns(const std::string& pipeline) {
    std::lock_guard lock(mutex);
    runs.insert_or_assign(pipeline, std::unexpected(failed()));
  }
  void setFresh(domain::CIRun run) {
    std::lock_guard lock(mutex);
    fresh.insert_or_assign(run.id.rawValue, std::move(run));
  }
  void setJobs(const std::string& run, std::vector<domain::CIJob> list) {
    std::lock_guard lock(mutex);
    jobs.insert_or_assign(run, std::move(list));
  }
  std::vector<std::string> takeCalls() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
};

class ScriptedPipelineProvider final : public cicd::PipelineProvider {
 public:
  ScriptedPipelineProvider(domain::CIAccount account, std::shared_ptr<PipelineScript> script)
      : account_(std::move(account)), script_(std::move(script)) {}

  const domain::CIAccount& account() const override { return account_; }
  cicd::ProviderResult<std::vector<domain::CIRun>> runs(domain::CIPipeline pipeline, std::int64_t) override {
    co_return answer(script_->runs, pipeline.id.rawValue, "runs ");
  }
  cicd::ProviderResult<domain::CIRun> run(domain::CIRun run) override {
    co_return answer(script_->fresh, run.id.rawValue, "run ");
  }
  cicd::ProviderResult<std::vector<domain::CIJob>> jobs(domain::CIRun run) override {
    co_return answer(script_->jobs, run.id.rawValue, "jobs ");
  }

  cicd::ProviderResult<cicd::CIAccountIdentity> identify() override { co_return unsupported(); }
  cicd::ProviderResult<std::vector<domain::CIProject>> projects() override { co_return unsupported(); }
  cicd::ProviderResult<std::vector<domain::CIPipeline>> pipelines(domain::CIProject) override { co_return unsupported(); }
  cicd::ProviderResult<bool> probe(domain::CIProject) override { co_return unsupported(); }
  cicd::ProviderResult<domain::CIParameterSet> parameters(domain::CIPipeline) override { co_return unsupported(); }
  cicd::ProviderResult<std::optional<domain::CIRun>> dispatch(cicd::CIDispatchRequest) override {
    co_return unsupported();
  }
  cicd::ProviderResult<void> cancel(domain::CIRun) override { co_return unsupported(); }
  cicd::ProviderResult<void> rerun(domain::CIRun) override { co_return unsupported(); }
  cicd::ProviderResult<void> act(domain::CIJobAction, domain::CIJob) override { co_return unsupported(); }
  cicd::ProviderResult<std::vector<domain::CIArtifact>> artifacts(domain::CIRun) override { co_return unsupported(); }
  cicd::ProviderResult<void> downloadArtifact(domain::CIArtifact, domain::CIRun, std::filesystem::path,
                                              cicd::DownloadProgressHandler) override {
    co_return unsupported();
  }
  cicd::ProviderResult<cicd::CILogChunk> log(domain::CIJob, std::int64_t) override { co_return unsupported(); }

 private:
  static std::unexpected<domain::CIProviderFailure> unsupported() {
    return std::unexpected(domain::CIProviderFailure{domain::CIProviderFailureCase::unsupportedAction{}});
  }
  template <class Table>
  typename Table::mapped_type answer(const Table& table, const std::string& key, const char* call) {
    std::lock_guard lock(script_->mutex);
    script_->calls.push_back(call + key);
    auto found = table.find(key);
    if (found == table.end()) return std::unexpected(domain::CIProviderFailure{domain::CIProviderFailureCase::notFound{}});
    return found->second;
  }

  domain::CIAccount account_;
  std::shared_ptr<PipelineScript> script_;
};

// A new scripted provider at every call; counts them.
class ScriptedProviderFactory final : public cicd::ProviderFactory {
 public:
  explicit ScriptedProviderFactory(std::shared_ptr<PipelineScript> script) : script_(std::move(script)) {}
  std::shared_ptr<cicd::PipelineProvider> makeProvider(const domain::CIAccount& account) override {
    ++made;
    return std::make_shared<ScriptedPipelineProvider>(account, script_);
  }
  std::shared_ptr<cicd::CodeReviewProvider> makeReviewProvider(const domain::CIAccount&) override { return nullptr; }

  std::atomic<int> made = 0;

 private:
  std::shared_ptr<PipelineScript> script_;
};

}  // namespace qv::test
