// Answers to provider failures, rate-limit deadlines, missing scopes and failure messages.
#include <gtest/gtest.h>

#include "CICDKit/ResponseValidation.h"

namespace qv::cicd {
namespace {

namespace failure = domain::CIProviderFailureCase;
using Failure = domain::CIProviderFailure;
using namespace std::chrono_literals;

const qv::Timestamp now = qv::timestampFromMicroseconds(1'800'000'000'000'000);
const qv::Timestamp epoch1700 = qv::timestampFromMicroseconds(1'700'000'000'000'000);

TEST(ResponseValidation, Table) {
  struct Case {
    std::int64_t status;
    HeaderMap headers;
    std::string body;
    std::optional<Failure> expected;
    std::optional<qv::Timestamp> deadline;
  };
  const Case cases[] = {
      {200, {{"x-ratelimit-remaining", "0"}}, "", std::nullopt, std::nullopt},
      {204, {}, "", std::nullopt, std::nullopt},
      {301, {}, "", failure::notFound{}, std::nullopt},
      {308, {}, "", failure::notFound{}, std::nullopt},
      {404, {}, "", failure::notFound{}, std::nullopt},
      {302, {}, "", failure::providerFailure{302, "found"}, std::nullopt},
      {307, {}, "", failure::providerFailure{307, "temporary redirect"}, std::nullopt},
      {304, {}, "", failure::providerFailure{304, "not modified"}, std::nullopt},
      {401, {{"x-ratelimit-remaining", "0"}}, "", failure::unauthorized{}, std::nullopt},
      {410, {}, "", failure::expired{}, std::nullopt},
      {403,
       {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "1700000000"}},
       "",
       failure::rateLimited{epoch1700},
       epoch1700},
      {403,
       {{"ratelimit-remaining", "0"}, {"ratelimit-reset", "1700000000"}},
       "",
       failure::rateLimited{epoch1700},
       epoch1700},
      {403,
       {{"x-ratelimit-remaining", "+0"}, {"retry-after", "30"}},
       "",
       failure::rateLimited{now + 30s},
       now + 30s},
      {403, {{"x-ratelimit-remaining", "00"}}, "", failure::rateLimited{now + 60s}, now + 60s},
      {403, {{"x-ratelimit-remaining", "5"}}, "", failure::forbidden{}, std::nullopt},
      {403, {{"x-ratelimit-remaining", " 0"}}, "", failure::forbidden{}, std::nullopt},
      {403,
       {{"x-accepted-oauth-scopes", "repo, workflow"}},
       "",
       failure::forbidden{"repo, workflow"},
       std::nullopt},
      {403,
       {{"x-accepted-github-permissions", ""}, {"x-accepted-oauth-scopes", "repo"}},
       "",
       failure::forbidden{"repo"},
       std::nullopt},
      {403, {{"x-required-permission", "hudson.Item"}}, "", failure::forbidden{"hudson.Item"}, std::nullopt},
      {403,
       {{"x-required-permission", "hudson.model.Item.Build"}},
       "",
       failure::forbidden{"Item/Build"},
       std::nullopt},
      {429, {}, "", failure::rateLimited{now + 60s}, now + 60s},
      {429,
       {{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}},
       "",
       failure::rateLimited{now + 60s},
       now + 60s},
      {429, {{"retry-after", "1.5"}}, "", failure::rateLimited{now + 1500ms}, now + 1500ms},
      {500, {}, R"({"message":"boom"})", failure::providerFailure{500, "boom"}, std::nullopt},
      {500,
       {},
       R"({"message":{"a":1},"error_description":"why"})",
       failure::providerFailure{500, "why"},
       std::nullopt},
      {500, {}, "<html>oops</html>", failure::providerFailure{500, "internal server error"}, std::nullopt},
      {422, {}, R"(["message"])", failure::providerFailure{422, "unprocessable entity"}, std::nullopt},
  };
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    const auto& c = cases[index];
    const auto body = qv::Bytes::fromText(c.body);
    const auto validation = validate(ProviderAnswer{c.status, c.headers, body}, now);
    if (c.expected) {
      ASSERT_FALSE(validation.outcome) << "case " << index;
      EXPECT_EQ(validation.outcome.error(), *c.expected) << "case " << index;
    } else {
      EXPECT_TRUE(validation.outcome) << "case " << index;
    }
    EXPECT_EQ(validation.rateLimitedUntil, c.deadline) << "case " << index;
  }
}

TEST(ResponseValidation, HeaderIntegers) {
  for (auto [text, value] : {std::pair<const char*, std::optional<std::int64_t>>{"0", 0},
                             {"+0", 0},
                             {"-0", 0},
                             {"00", 0},
                             {"-12", -12},
                             {"9223372036854775807", INT64_MAX},
                             {"-9223372036854775808", INT64_MIN},
                             {"9223372036854775808", std::nullopt},
                             {" 1", std::nullopt},
                             {"1.0", std::nullopt},
                             {"", std::nullopt},
                             {"+", std::nullopt}})
    EXPECT_EQ(headerInteger(text), value) << text;
}

}  // namespace
}  // namespace qv::cicd
