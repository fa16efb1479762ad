// Build-watch payloads: their JSON forms, the one-day cap, the entrust checks and activity identifiers.
#include <gtest/gtest.h>

#include "ContractTestSupport.h"
#include "contracts/BuildWatchContracts.h"

namespace qv::contracts {
namespace {

using testing::fromJson;
using testing::jsonText;
using testing::sampleTime;
using testing::uuid;

constexpr std::string_view accountText = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

TrustBuildAccountRequest trustRequest() {
  return {uuid(accountText), "gitlabCI", "https://gitlab.example.com/api/v4", std::nullopt, "secret", {}, std::nullopt};
}

TEST(TrustBuildAccount, WritesWatchedAlwaysAndOptionalsOnlyWhenPresent) {
  EXPECT_EQ(jsonText(trustRequest()), testing::golden("buildwatch", "TrustBuildAccountRequest.withoutWatched"));
  const auto unset = fromJson<WatchedPipelineDTO>(testing::golden("buildwatch", "WatchedPipelineDTO.unset"));
  const auto unfinished = fromJson<WatchedPipelineDTO>(testing::golden("buildwatch", "WatchedPipelineDTO.unfinished"));
  ASSERT_TRUE(unset && unfinished);
  EXPECT_FALSE(unset->untilFinished);
  EXPECT_EQ(unfinished->untilFinished, false);
  EXPECT_NE(*unset, *unfinished);
}

TEST(TrustBuildAccount, ChecksKindThenAddressThenToken) {
  const auto with = [](auto change) {
    auto request = trustRequest();
    change(request);
    return checkTrustRequest(request);
  };
  EXPECT_FALSE(with([](auto&) {}));
  EXPECT_FALSE(with([](auto& request) { request.token = " "; }));
  const std::pair<std::function<void(TrustBuildAccountRequest&)>, std::string_view> refusals[] = {
      {[](auto& request) { request.kind = "circleCI"; }, "UNKNOWN_PROVIDER"},
      {[](auto& request) { request.kind = "GitlabCI"; }, "UNKNOWN_PROVIDER"},
      {[](auto& request) { request.apiRoot = "http://gitlab.example.com"; }, "MALFORMED_API_ROOT"},
      {[](auto& request) { request.apiRoot = "HTTPS://gitlab.example.com"; }, "MALFORMED_API_ROOT"},
      {[](auto& request) { request.apiRoot = "gitlab.example.com/api"; }, "MALFORMED_API_ROOT"},
      {[](auto& request) { request.apiRoot = "https://"; }, "MALFORMED_API_ROOT"},
      {[](auto& request) { request.apiRoot = "https://exa mple.com"; }, "MALFORMED_API_ROOT"},
      {[](auto& request) { request.token.clear(); }, "EMPTY_TOKEN"},
      {[](auto& request) {
         request.kind = "x";
         request.token.clear();
       },
       "UNKNOWN_PROVIDER"},
  };
  for (const auto& [change, code] : refusals) {
    const auto refusal = with(change);
    ASSERT_TRUE(refusal) << code;
    EXPECT_EQ(refusal->code, code);
    EXPECT_EQ(refusal->domain, "cicd");
    EXPECT_FALSE(refusal->retryable);
    EXPECT_FALSE(refusal->details);
  }
}

TEST(WatchedRun, IsFollowedForOneDayAtMost) {
  WatchedRunDTO run{"p", "l", "r", 7, "ci", "main", std::nullopt, std::nullopt, sampleTime(),
                    sampleTime(3 * 86'400'000)};
  EXPECT_EQ(run.followedUntil(), sampleTime(86'400'000));
  run.expiresAt = sampleTime(3'600'000);
  EXPECT_EQ(run.followedUntil(), sampleTime(3'600'000));
}

TEST(BuildActivitySubject, IsStableAndCaseSensitive) {
  const auto account = uuid(accountText);
  const auto identifier = BuildActivitySubject::identifier(account, "build.yml");
  // SHA-256 of "cicd:E621E1F8-C36C-495A-93FC-0C247A3E6E5F:build.yml", first 16 bytes.
  EXPECT_EQ(identifier.text(), "CE00D03F-1966-C563-03E3-54ADC3EF9E78");
  EXPECT_EQ(BuildActivitySubject::identifier(account, "build.yml"), identifier);
  EXPECT_NE(BuildActivitySubject::identifier(account, "Build.yml"), identifier);
  // The account enters in upper case whatever case it was parsed from.
  EXPECT_EQ(BuildActivitySubject::identifier(uuid("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), "build.yml"), identifier);
}

TEST(BuildWatchContracts, EveryPayloadRoundTrips) {
  const auto account = uuid(accountText);
  auto trust = trustRequest();
  trust.login = "me";
  trust.watched = {{"1", "2", "ci", "app", "failed", "991", true}};
  trust.once = std::vector<WatchedRunDTO>{
      {"1", "2", "991", 12, "ci", "main", "5", "test", sampleTime(), sampleTime(1000)}};
  for (const auto& state :
       {BuildWatchStateDTO{{account}, sampleTime(), std::vector<std::string>{"991"}}, BuildWatchStateDTO{}}) {
    EXPECT_EQ(fromJson<BuildWatchStateDTO>(jsonText(state)), state);
  }
  EXPECT_EQ(fromJson<TrustBuildAccountRequest>(jsonText(trust)), trust);
  EXPECT_EQ(fromJson<ForgetBuildAccountRequest>(jsonText(ForgetBuildAccountRequest{account})),
            ForgetBuildAccountRequest{account});
}

}  // namespace
}  // namespace qv::contracts
