// The watch's build records, asks and answers: cuts and caps on building, per-run permissions, pipeline
// identity, the case-keyed JSON forms, refusals from provider and transport failures, and the run notice.
#include <gtest/gtest.h>

#include "ContractTestSupport.h"
#include "contracts/WatchBuilds.h"
#include "core/Coder.h"
#include "domain/CIPipeline.h"
#include "domain/CIRun.h"
#include "platform/http/HttpClient.h"

namespace qv::contracts {
namespace {

using testing::fromJson;
using testing::jsonText;
using domain::CIStatus;

using testing::at;
const domain::CIAccountID accountID{testing::uuid("00112233-4455-6677-8899-AABBCCDDEEFF")};

domain::CIRunAddress address(std::optional<std::string> run = std::nullopt, std::optional<std::string> job = std::nullopt) {
  domain::CIRunAddress value{accountID, {"ci.yml"}, domain::CIProjectID{"app"}, {}, {}};
  if (run) value.run = domain::CIRunID{*run};
  if (job) value.job = domain::CIJobID{*job};
  return value;
}

WatchBuildRun runWith(CIStatus status) { return WatchBuildRun::make({"1"}, 1, "t", "main", status, at, {}, {}); }

TEST(WatchBuildRecords, AccountsTakeATitleAndTheWrittenHost) {
  struct Case {
    std::string displayName;
    std::string apiRoot;
    std::string title;
    std::string host;
  };
  const std::vector<Case> cases = {
      {"", "https://api.example.com/v4", "octo", "api.example.com"},
      {" ", "https://user@ci.example.org:8443/", " ", "ci.example.org"},
      {"Work", "https://b%C3%BCcher.example/", "Work", "b%C3%BCcher.example"},
      {"Work", "https://[::1]:9/", "Work", "[::1]"},
      {"Work", "file:///tmp/x", "Work", ""},
  };
  for (const auto& c : cases) {
    domain::CIAccount account{accountID, domain::CIProviderKind::gitlabCI, *domain::Url::parse(c.apiRoot), "octo",
                              c.displayName, at};
    const auto record = WatchBuildAccount::from(account);
    EXPECT_EQ(record.title, c.title) << c.apiRoot;
    EXPECT_EQ(record.host, c.host) << c.apiRoot;
    EXPECT_EQ(record.kind, domain::CIProviderKind::gitlabCI);
  }
}

TEST(WatchBuildRecords, TitlesAndNamesAreCutAndListsCapped) {
  std::string title(79, 't');
  title += "\U0001F469\u200D\U0001F4BB";  // the 80th character, made of three code points
  const auto whole = WatchBuildRun::make({"1"}, 1, title + "x", "main", CIStatus::running, at, {}, {});
  EXPECT_EQ(whole.title, title);
  EXPECT_EQ(WatchBuildRun::make({"1"}, 1, std::string(80, 't'), "", CIStatus::running, at, {}, {}).title.size(), 80u);
  EXPECT_EQ(WatchBuildJob::make({"j"}, std::string(81, 'n'), "test", CIStatus::failed, {}, {}).name.size(), 80u);

  domain::CIRun run;
  run.id = {"42"};
  run.number = 42;
  run.title = std::string(100, 'r');
  run.status = CIStatus::running;
  run.createdAt = at;
  run.startedAt = at;
  EXPECT_EQ(WatchBuildRun::from(run).status, CIStatus::running);
  EXPECT_EQ(WatchBuildRun::from(run, CIStatus::awaitingDecision).status, CIStatus::awaitingDecision);
  EXPECT_EQ(WatchBuildRun::from(run).title.size(), 80u);
  EXPECT_EQ(WatchBuildRun::from(run).startedAt, at);

  const auto pipeline = WatchBuildPipeline::make(address("42", "7"), "CI", "app", std::nullopt);
  for (const auto& [count, kept] : std::vector<std::pair<std::size_t, std::size_t>>{{8, 8}, {9, 8}, {0, 0}})
    EXPECT_EQ(WatchBuildRuns::make(pipeline, std::vector<WatchBuildRun>(count, whole), true, true, {}, at).runs.size(),
              kept);
  for (const auto& [count, kept, more] :
       std::vector<std::tuple<std::size_t, std::size_t, bool>>{{40, 40, false}, {41, 40, true}, {0, 0, false}}) {
    const auto jobs = WatchBuildJobs::make(std::vector<WatchBuildJob>(count), at);
    EXPECT_EQ(jobs.jobs.size(), kept);
    EXPECT_EQ(jobs.hasMore, more);
  }

  const auto decoded = fromJson<WatchBuildRuns>(jsonText(WatchBuildRuns{
      pipeline, std::vector<WatchBuildRun>(12, WatchBuildRun{{"1"}, 1, std::string(100, 'x'), "", {}, at, {}, {}}),
      false, false, {}, at}));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->runs.size(), 12u);
  EXPECT_EQ(decoded->runs[0].title.size(), 100u);
}

TEST(WatchBuildRecords, PipelinesDropTheRunAndJobOfTheirAddress) {
  const auto pipeline = WatchBuildPipeline::make(address("42", "7"), "CI", "app", std::nullopt);
  EXPECT_EQ(pipeline.address, address());
  EXPECT_EQ(pipeline.id(), "pipeline:00112233-4455-6677-8899-AABBCCDDEEFF:ci.yml");
  auto elsewhere = address();
  elsewhere.project = domain::CIProjectID{"lib"};
  const auto other = WatchBuildPipeline::make(elsewhere, "CI", "app", std::nullopt);
  EXPECT_EQ(other.id(), pipeline.id());
  EXPECT_NE(other, pipeline);
}

TEST(WatchBuildRecords, RunsMayBeCancelledWhileTheyRunAndRerunAfterwards) {
  const auto pipeline = WatchBuildPipeline::make(address(), "CI", "app", std::nullopt);
  const auto both = WatchBuildRuns::make(pipeline, {}, true, true, {}, at);
  const auto neither = WatchBuildRuns::make(pipeline, {}, false, false, {}, at);
  for (const auto status : qv::allCases<CIStatus>()) {
    const bool live = status == CIStatus::queued || status == CIStatus::running;
    EXPECT_EQ(both.allowsCancel(runWith(status)), live) << qv::rawValue(status);
    EXPECT_EQ(both.allowsRerun(runWith(status)), !live) << qv::rawValue(status);
    EXPECT_FALSE(neither.allowsCancel(runWith(status)));
    EXPECT_FALSE(neither.allowsRerun(runWith(status)));
  }
}

TEST(WatchBuilds, AsksAndAnswersAreCaseKeyed) {
  namespace Ask = WatchBuildsAskCase;
  EXPECT_EQ(jsonText(WatchBuildsAsk{Ask::accounts{}}), R"({"accounts":{}})");
  EXPECT_EQ(jsonText(WatchBuildsAsk{Ask::pipelines{accountID, {"app"}}}),
            R"({"pipelines":{"account":{"rawValue":"00112233-4455-6677-8899-AABBCCDDEEFF"},"project":{"rawValue":"app"}}})");
  const WatchBuildsAsk rejecting = Ask::decide{address("42"), "gate", false};
  EXPECT_EQ(fromJson<WatchBuildsAsk>(jsonText(rejecting)), rejecting);
  EXPECT_NE(jsonText(rejecting).find("\"approving\":false"), std::string::npos);
  EXPECT_NE(rejecting, (WatchBuildsAsk{Ask::decide{address("42"), "other", false}}));
  EXPECT_NE((WatchBuildsAsk{Ask::runs{address()}}), (WatchBuildsAsk{Ask::rerun{address()}}));
  for (const char* refused : {R"({"runs":{"_0":{}},"jobs":{"_0":{}}})", R"({"build":{}})",
                              R"({"pipelines":{"account":{"rawValue":"00112233-4455-6677-8899-AABBCCDDEEFF"}}})",
                              R"({"decide":{"decision":"gate","approving":true}})",
                              R"({"account":{"_0":"00112233-4455-6677-8899-AABBCCDDEEFF"}})"})
    EXPECT_FALSE(fromJson<WatchBuildsAsk>(refused)) << refused;

  EXPECT_EQ(jsonText(WatchBuilds{WatchBuildsCase::refused{WatchBuildsRefusal::rateLimited}}),
            R"({"refused":{"_0":"rateLimited"}})");
  EXPECT_EQ(qv::fromRaw<WatchBuildsRefusal>("forbidden"), std::nullopt);
  EXPECT_EQ(qv::fromRaw<WatchBuildsRefusal>("NotFound"), std::nullopt);
  EXPECT_FALSE(fromJson<WatchBuilds>(R"({"refused":{"_0":"forbidden"}})"));
}

TEST(WatchBuilds, FailuresBecomeRefusals) {
  namespace Failure = domain::CIProviderFailureCase;
  using R = WatchBuildsRefusal;
  const std::vector<std::pair<domain::CIProviderFailure, R>> cases = {
      {Failure::unauthorized{}, R::unauthorized},
      {Failure::forbidden{}, R::unauthorized},
      {Failure::forbidden{"repo"}, R::unauthorized},
      {Failure::rateLimited{at}, R::rateLimited},
      {Failure::notFound{}, R::notFound},
      {Failure::logNotReadyYet{}, R::failed},
      {Failure::unsupportedAction{}, R::unsupported},
      {Failure::unreachable{"ci.example"}, R::unreachable},
      {Failure::disallowedHost{"10.0.0.1"}, R::unreachable},
      {Failure::malformedResponse{"x"}, R::failed},
      {Failure::expired{}, R::notFound},
      {Failure::tooLarge{9}, R::failed},
      {Failure::providerFailure{500, "boom"}, R::failed},
  };
  for (const auto& [failure, refusal] : cases) {
    EXPECT_EQ(buildsRefusal(failure), refusal) << failure.index();
    EXPECT_EQ(buildsRefusalForError(failure), refusal) << failure.index();
  }
  using platform::http::TransferFailure;
  for (const auto failure : {TransferFailure::timedOut, TransferFailure::connection, TransferFailure::notHTTP})
    EXPECT_EQ(buildsRefusalForError(platform::http::TransferError{failure, 0, "x"}), R::unreachable);
  EXPECT_EQ(buildsRefusalForError(qv::DecodeError{"$", "missing required key"}), R::failed);
}

TEST(WatchBuilds, ARunNoticeCarriesItsAddressAsText) {
  for (const auto& value : {address(), address("42", "7")}) {
    const auto info = RunNoticeInfo::userInfo(value);
    ASSERT_EQ(info.size(), 1u);
    ASSERT_TRUE(info.at("ciRun").is_string());
    EXPECT_EQ(RunNoticeInfo::address(info), value);
  }
  for (const char* info : {R"({})", R"({"ciRun":3})", R"({"ciRun":{"account":{}}})",
                           R"({"ciRun":"{\"account\":{\"rawValue\":\"00112233-4455-6677-8899-AABBCCDDEEFF\"}}"})",
                           R"([])"})
    EXPECT_EQ(RunNoticeInfo::address(*qv::parseJson(info)), std::nullopt) << info;
}

}  // namespace
}  // namespace qv::contracts
