// The defaults of the pipeline provider interface and its small values.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "CICDKit/PipelineProvider.h"
#include "support/Harness.h"

namespace qv::cicd {
namespace {

using domain::CIProviderFailure;
namespace failure = domain::CIProviderFailureCase;

// Implements only what the defaults lean on, and records how decide and act were called.
class RecordingProvider final : public PipelineProvider {
 public:
  std::vector<std::string> calls;

  const domain::CIAccount& account() const override { return account_; }
  ProviderResult<CIAccountIdentity> identify() override { co_return CIAccountIdentity{}; }
  ProviderResult<std::vector<domain::CIProject>> projects() override {
    co_return std::vector<domain::CIProject>{};
  }
  ProviderResult<std::vector<domain::CIPipeline>> pipelines(domain::CIProject) override {
    co_return unsupported();
  }
  ProviderResult<std::vector<domain::CIRun>> runs(domain::CIPipeline, std::int64_t) override {
    co_return unsupported();
  }
  ProviderResult<std::vector<domain::CIJob>> jobs(domain::CIRun) override { co_return unsupported(); }
  ProviderResult<domain::CIRun> run(domain::CIRun) override { co_return unsupported(); }
  ProviderResult<bool> probe(domain::CIProject) override { co_return unsupported(); }
  ProviderResult<domain::CIParameterSet> parameters(domain::CIPipeline) override { co_return unsupported(); }
  ProviderResult<std::optional<domain::CIRun>> dispatch(CIDispatchRequest) override {
    co_return unsupported();
  }
  ProviderResult<void> cancel(domain::CIRun) override { co_return unsupported(); }
  ProviderResult<void> rerun(domain::CIRun) override { co_return unsupported(); }
  ProviderResult<std::vector<domain::CIArtifact>> artifacts(domain::CIRun) override {
    co_return unsupported();
  }
  ProviderResult<void> downloadArtifact(domain::CIArtifact, domain::CIRun, std::filesystem::path,
                                        DownloadProgressHandler) override {
    co_return unsupported();
  }
  ProviderResult<CILogChunk> log(domain::CIJob, std::int64_t) override { co_return unsupported(); }

  ProviderResult<void> decide(domain::CIPendingDecision decision, domain::CIRun, bool approve,
                              std::string comment) override {
    calls.push_back("decide " + decision.id + (approve ? " approve" : " reject") + " '" + comment + "'");
    co_return std::expected<void, CIProviderFailure>{};
  }
  ProviderResult<void> act(domain::CIJobAction action, domain::CIJob job) override {
    calls.push_back("act " + std::string(qv::rawValue(action)) + " " + job.id.rawValue);
    co_return std::unexpected(CIProviderFailure{failure::notFound{}});
  }

 private:
  static std::unexpected<CIProviderFailure> unsupported() {
    return std::unexpected(CIProviderFailure{failure::unsupportedAction{}});
  }
  domain::CIAccount account_;
};

template <class T>
T run(concurrency::Async<T> operation) {
  asio::io_context context;
  return concurrency::testing::runToEnd(context, std::move(operation));
}

const domain::CIPendingDecision decision{"d1", "Deploy", std::nullopt, true, true, true, {}, {}};
const domain::CIJob job{domain::CIJobID{"j9"},
                        {},
                        {},
                        {},
                        "build",
                        std::nullopt,
                        domain::CIStatus::queued,
                        "",
                        std::nullopt,
                        std::nullopt,
                        {},
                        {domain::CIStep{1, "s", domain::CIStatus::queued, "", {}, {}}}};
const CIProviderFailure unsupported{failure::unsupportedAction{}};

TEST(PipelineProvider, ApproveDefaultsToAPlainDecide) {
  RecordingProvider provider;
  EXPECT_TRUE(run(provider.approve(decision, {}, {})));
  EXPECT_EQ(provider.calls, (std::vector<std::string>{"decide d1 approve ''"}));

  auto withParameter = decision;
  withParameter.parameters.push_back(
      domain::CIParameter{"v", {}, {}, domain::CIParameterKindCase::text{}, "", false});
  EXPECT_EQ(run(provider.approve(withParameter, {}, {})).error(), unsupported);
  EXPECT_EQ(run(provider.approve(decision, {}, {{"v", "1"}})).error(), unsupported);
  EXPECT_EQ(provider.calls.size(), 1u);
}

TEST(PipelineProvider, PlayDefaultsToThePlayAction) {
  RecordingProvider provider;
  EXPECT_EQ(run(provider.play(job, {})).error(), CIProviderFailure{failure::notFound{}});
  EXPECT_EQ(run(provider.play(job, {domain::CIJobVariable{"A", "1"}})).error(), unsupported);
  EXPECT_EQ(provider.calls, (std::vector<std::string>{"act play j9"}));
}

TEST(PipelineProvider, NeutralDefaults) {
  RecordingProvider provider;
  EXPECT_EQ(run(provider.attempts(job, {}, 5)).value(), std::nullopt);
  EXPECT_EQ(run(provider.steps(job, {})).value(), job.steps);
  EXPECT_EQ(run(provider.branches({})).value(), std::vector<domain::CIRef>{});
  EXPECT_EQ(run(provider.artifactSize(domain::CIArtifact{"a", "n", 12, false, {}}, {})).value(), 12);
  EXPECT_EQ(run(provider.artifactSize(domain::CIArtifact{"a", "n", {}, false, {}}, {})).value(),
            std::nullopt);
  EXPECT_EQ(run(provider.rerunFailedJobs({})).error(), unsupported);
}

TEST(PipelineProvider, SmallValues) {
  const CIDispatchRequest request{{}, "main", {{"a", "1"}}, {{"a", "2"}, {"b", "3"}}};
  EXPECT_EQ(request.allParameters(), (ParameterValues{{"a", "1"}, {"b", "3"}}));
  EXPECT_EQ(CILogChunk::nothingNew(120), (CILogChunk{"", 120, false, false}));
  // Distinct payload-free and payload cases compare by payload.
  EXPECT_NE((CIProviderFailure{failure::forbidden{}}), (CIProviderFailure{failure::forbidden{"repo"}}));
  EXPECT_NE((CIProviderFailure{failure::rateLimited{}}),
            (CIProviderFailure{failure::rateLimited{qv::Timestamp{}}}));
  EXPECT_NE((CIProviderFailure{failure::providerFailure{500, "a"}}),
            (CIProviderFailure{failure::providerFailure{500, "b"}}));
}

}  // namespace
}  // namespace qv::cicd
