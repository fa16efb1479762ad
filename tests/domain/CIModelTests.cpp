// CI statuses and their roll-up, runs, jobs, steps, refs, pipeline keys and the small derived values.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "DomainTestSupport.h"
#include "domain/CIArtifact.h"
#include "domain/CIParameter.h"
#include "domain/CIPipeline.h"
#include "domain/CIRun.h"

namespace qv::domain {
namespace {

using namespace std::chrono_literals;
using test::uuid;
const qv::Timestamp t0 = qv::timestampFromMicroseconds(1'700'000'000'000'000);

CIRun run(CIStatus status = CIStatus::succeeded) {
  return CIRun{CIRunID{"41"},
               CIPipelineID{"ci.yml"},
               CIProjectID{"o/r"},
               CIAccountID{uuid},
               7,
               "Fix",
               status,
               "completed",
               "main",
               "abc",
               "push",
               std::nullopt,
               t0,
               std::nullopt,
               std::nullopt,
               std::nullopt};
}

CIStep step(std::int64_t order, CIStatus status) {
  return CIStep{order, "s" + std::to_string(order), status, "", std::nullopt, std::nullopt};
}

CIJob job(CIStatus status, std::vector<CIStep> steps) {
  return CIJob{CIJobID{"9"},
               CIRunID{"41"},
               CIProjectID{"o/r"},
               CIAccountID{uuid},
               "build",
               std::nullopt,
               status,
               "",
               std::nullopt,
               std::nullopt,
               {},
               std::move(steps)};
}

TEST(CIStatus, RollUp) {
  using enum CIStatus;
  struct Case {
    std::vector<CIStatus> statuses;
    std::optional<CIStatus> reported;
    std::optional<CIStatus> expected;
  };
  const Case cases[] = {
      {{}, succeeded, std::nullopt},
      {{skipped, skipped}, std::nullopt, skipped},
      {{awaitingDecision}, std::nullopt, awaitingDecision},
      {{awaitingDecision}, skipped, skipped},
      {{succeeded, awaitingDecision}, std::nullopt, awaitingDecision},
      {{succeeded, awaitingDecision}, running, awaitingDecision},
      {{succeeded, awaitingDecision}, succeeded, succeeded},
      {{succeeded, awaitingDecision}, skipped, succeeded},
      {{queued, succeeded}, failed, succeeded},
      {{queued, succeeded}, running, queued},
      {{queued}, failed, skipped},
      {{running, failed}, std::nullopt, running},
      {{failed, failed}, std::nullopt, failed},
      {{failed, succeeded}, std::nullopt, attention},
      {{cancelled, succeeded}, std::nullopt, cancelled},
      {{cancelled, attention}, std::nullopt, attention},
  };
  for (std::size_t index = 0; index < std::size(cases); ++index)
    EXPECT_EQ(rollUp(cases[index].statuses, cases[index].reported), cases[index].expected)
        << "case " << index;
}

TEST(CIStatus, RawValuesAreExact) {
  EXPECT_EQ(qv::fromRaw<CIStatus>("awaitingDecision"), CIStatus::awaitingDecision);
  for (const char* text : {"Running", " running", "running ", ""})
    EXPECT_EQ(qv::fromRaw<CIStatus>(text), std::nullopt);
  const auto kinds = qv::allCases<CIProviderKind>();
  EXPECT_EQ((std::vector<CIProviderKind>(kinds.begin(), kinds.end())),
            (std::vector{CIProviderKind::githubActions, CIProviderKind::gitlabCI, CIProviderKind::jenkins,
                         CIProviderKind::teamCity}));
}

TEST(CIRun, ConclusionDurationAndShortCommit) {
  auto cancelled = run(CIStatus::cancelled);
  EXPECT_FALSE(cancelled.hasConcluded());
  cancelled.startedAt = t0;
  EXPECT_TRUE(cancelled.hasConcluded());
  for (auto status : {CIStatus::skipped, CIStatus::awaitingDecision, CIStatus::running}) {
    auto open = run(status);
    open.startedAt = t0;
    EXPECT_FALSE(open.hasConcluded()) << qv::rawValue(status);
  }
  EXPECT_TRUE(run(CIStatus::attention).hasConcluded());

  auto timed = run();
  timed.startedAt = t0;
  EXPECT_EQ(timed.duration(), std::nullopt);
  timed.finishedAt = t0 + 90500ms;
  EXPECT_DOUBLE_EQ(timed.duration()->count(), 90.5);
  timed.finishedAt = t0 - 2s;
  EXPECT_DOUBLE_EQ(timed.duration()->count(), -2.0);

  for (auto [commit, expected] : {std::pair{"", ""}, {"abcde", "abcde"}, {"0123456789abc", "0123456"}}) {
    auto withCommit = run();
    withCommit.commit = commit;
    EXPECT_EQ(withCommit.shortCommit(), expected);
  }
}

TEST(CIJob, FocusStep) {
  using enum CIStatus;
  EXPECT_EQ(job(failed, {step(1, succeeded), step(2, failed), step(3, failed)}).focusStep(), step(2, failed));
  EXPECT_EQ(job(running, {step(1, succeeded), step(2, running)}).focusStep(), step(2, running));
  EXPECT_EQ(job(succeeded, {step(1, failed), step(2, running)}).focusStep(), step(2, running));
  EXPECT_EQ(job(failed, {step(1, succeeded), step(2, cancelled)}).focusStep(), std::nullopt);
  EXPECT_EQ(job(succeeded, {step(1, failed)}).focusStep(), std::nullopt);
}

TEST(CIRunAddress, FromRunAndJob) {
  const auto address = job(CIStatus::failed, {}).address(run());
  EXPECT_EQ(address, (CIRunAddress{CIAccountID{uuid}, CIPipelineID{"ci.yml"}, CIProjectID{"o/r"},
                                   CIRunID{"41"}, CIJobID{"9"}}));
  EXPECT_EQ(run().address().job, std::nullopt);
  EXPECT_EQ(address.pipelineKey(), run().address().pipelineKey());
}

TEST(CIRunAddress, PipelineKeyRoundTripsAndRefusals) {
  const CIRunAddress address{CIAccountID{uuid}, CIPipelineID{"folder:job:x"}, CIProjectID{"p"}, CIRunID{"r"},
                             std::nullopt};
  EXPECT_EQ(address.pipelineKey(), "pipeline:0F8FAD5B-D9CB-469F-A165-70867728950E:folder:job:x");
  EXPECT_EQ(CIRunAddress::fromSubjectKey(address.pipelineKey(), "p", "r"), address);
  for (const char* key :
       {"pipeline:0F8FAD5B-D9CB-469F-A165-70867728950E",
        "pipeline:0F8FAD5B-D9CB-469F-A165-70867728950E:", "pipeline:not-a-uuid:p",
        "Pipeline:0F8FAD5B-D9CB-469F-A165-70867728950E:p", "pipelines0F8FAD5B-D9CB-469F-A165-70867728950E:p"})
    EXPECT_EQ(CIRunAddress::fromSubjectKey(key), std::nullopt) << key;
  EXPECT_EQ(CIRunAddress::fromSubjectKey(std::nullopt), std::nullopt);
}

TEST(CIJobVariable, KeysAndRedactedText) {
  for (const char* key : {"_", "1ABC", "DEPLOY_ENV", "a9"})
    EXPECT_TRUE(CIJobVariable::isValidKey(key)) << key;
  for (const char* key : {"", "A-B", "A B", "a.b", "caf\xC3\xA9", "e\xCC\x81"})
    EXPECT_FALSE(CIJobVariable::isValidKey(key)) << key;
  EXPECT_EQ((CIJobVariable{"DEPLOY_ENV", "hunter2"}.description()), "CIJobVariable(DEPLOY_ENV=<redacted>)");
}

TEST(CIRef, Arranged) {
  const auto dated = [](std::string name, qv::Timestamp when) {
    return CIRef{std::move(name), CIRef::Kind::branch, false, CICommit{"s", "t", std::nullopt, when}};
  };
  const auto plain = [](std::string name, CIRef::Kind kind = CIRef::Kind::branch) {
    return CIRef{std::move(name), kind, false, std::nullopt};
  };
  const auto names = [](const std::vector<CIRef>& refs) {
    std::vector<std::string> out;
    for (const auto& ref : refs) out.push_back(ref.id() + (ref.isDefault ? "*" : ""));
    return out;
  };
  EXPECT_EQ(names(CIRef::arranged({plain("main", CIRef::Kind::tag), plain("dev")}, "main")),
            (std::vector<std::string>{"branch:main*", "branch:dev", "tag:main"}));
  EXPECT_EQ(names(CIRef::arranged(
                {plain("build-10"), dated("old", t0 - 168h), plain("build-9"), dated("new", t0 - 24h)}, "")),
            (std::vector<std::string>{"branch:new", "branch:old", "branch:build-9", "branch:build-10"}));
  // An empty default branch leaves the flags as given.
  auto marked = plain("zeta");
  marked.isDefault = true;
  EXPECT_EQ(names(CIRef::arranged({plain("alpha"), marked}, "")),
            (std::vector<std::string>{"branch:zeta*", "branch:alpha"}));
  // A default branch present among the refs is marked, not added.
  EXPECT_EQ(names(CIRef::arranged({plain("dev"), plain("main")}, "main")),
            (std::vector<std::string>{"branch:main*", "branch:dev"}));
}

TEST(CIAccount, TitleAndHost) {
  CIAccount account{CIAccountID{uuid},
                    CIProviderKind::jenkins,
                    Url::parse("https://ci.example.com:8443/api").value(),
                    "ann",
                    "",
                    t0};
  EXPECT_EQ(account.title(), "ann");
  account.displayName = " ";
  EXPECT_EQ(account.title(), " ");
  EXPECT_EQ(account.host(), "ci.example.com");
  account.apiRoot = Url::parse("file:///x").value();
  EXPECT_EQ(account.host(), "");
}

TEST(CIValues, DerivedFlags) {
  CIPendingDecision decision{
      "1",  "Deploy", std::nullopt, true,
      true, true,     {},           {CIParameter{"v", {}, {}, CIParameterKindCase::text{}, "", false}}};
  EXPECT_TRUE(decision.isPlainApproval());
  EXPECT_TRUE(decision.hasParameters());
  EXPECT_FALSE(decision.needsNoInput());
  EXPECT_TRUE(CIParameterSet::none.isEmpty());
  EXPECT_FALSE((CIParameterSet{{}, true}.isEmpty()));

  EXPECT_EQ((CIDownloadProgress{500, 1000}.fractionCompleted()), 0.5);
  EXPECT_EQ((CIDownloadProgress{1500, 1000}.fractionCompleted()), 1.0);
  EXPECT_EQ((CIDownloadProgress{5, std::nullopt}.fractionCompleted()), std::nullopt);
  EXPECT_EQ((CIDownloadProgress{5, 0}.fractionCompleted()), std::nullopt);
  EXPECT_EQ((CIDownloadProgress{5, -3}.fractionCompleted()), std::nullopt);
}

}  // namespace
}  // namespace qv::domain
