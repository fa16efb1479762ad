// The provider HTTP client over the libcurl transport against the loopback HTTPS stand-in.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <atomic>
#include <fstream>

#include "CICDKit/ProviderHTTPClient.h"
#include "core/Coder.h"
#include "core/Text.h"

#include <fmt/format.h>
#include "StandInTest.h"
#include "support/Harness.h"
#include "support/ProviderStandIn.h"

namespace qv::cicd {
namespace {

namespace failure = domain::CIProviderFailureCase;
using Failure = domain::CIProviderFailure;
using Listener = test::ProviderStandIn::Listener;
using namespace std::chrono_literals;

const domain::CIAccountID accountID{qv::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e").value()};

class ProviderHTTPClientTest : public StandInTest {
 protected:
  asio::io_context context;
  std::shared_ptr<CurlTransport> transport = std::make_shared<CurlTransport>(context.get_executor(), 2s);
  std::shared_ptr<InMemoryTokenStore> tokens = std::make_shared<InMemoryTokenStore>(
      std::unordered_map<domain::CIAccountID, std::string>{{accountID, "s3cret"}});
  std::shared_ptr<std::atomic<std::int64_t>> nowMicros =
      std::make_shared<std::atomic<std::int64_t>>(1'800'000'000'000'000);

  std::unique_ptr<ProviderHTTPClient> client(CIAuthorizationStyle style = CIAuthorizationStyleCase::bearer{},
                                             std::string root = "/api/v3") {
    const domain::CIAccount account{accountID,
                                    domain::CIProviderKind::githubActions,
                                    domain::Url::parse(standIn.url(root)).value(),
                                    "ann",
                                    "Ann",
                                    {}};
    return std::make_unique<ProviderHTTPClient>(
        account, transport, tokens, std::move(style), HeaderMap{{"Accept", "application/json"}},
        [now = nowMicros] { return qv::timestampFromMicroseconds(now->load()); });
  }
  template <class T>
  T run(concurrency::Async<T> operation) {
    return concurrency::testing::runToEnd(context, std::move(operation));
  }
  // The logged requests as JSON.
  std::vector<qv::Json> logged() {
    std::vector<qv::Json> out;
    for (const auto& line : standIn.requests()) out.push_back(qv::parseJson(line).value());
    return out;
  }
  static std::optional<std::string> header(const qv::Json& request, const std::string& name) {
    for (const auto& [key, value] : request["headers"].items())
      if (qv::text::lower(key) == qv::text::lower(name)) return value.get<std::string>();
    return std::nullopt;
  }
};

TEST_F(ProviderHTTPClientTest, TokenHeaderForms) {
  standIn.setRoutes(R"([{"target": "/api/v3/user", "body": "{}"}])");
  const std::pair<CIAuthorizationStyle, std::pair<std::string, std::string>> styles[] = {
      {CIAuthorizationStyleCase::bearer{}, {"Authorization", "Bearer s3cret"}},
      {CIAuthorizationStyleCase::privateToken{}, {"PRIVATE-TOKEN", "s3cret"}},
      {CIAuthorizationStyleCase::basic{"ann"}, {"Authorization", "Basic YW5uOnMzY3JldA=="}},
  };
  for (const auto& [style, expected] : styles) ASSERT_TRUE(run(client(style)->get("user")));
  const auto requests = logged();
  ASSERT_EQ(requests.size(), 3u);
  for (std::size_t index = 0; index < 3; ++index) {
    EXPECT_EQ(header(requests[index], styles[index].second.first), styles[index].second.second);
    EXPECT_EQ(header(requests[index], "User-Agent"), "Tallowmere");
    EXPECT_EQ(header(requests[index], "Accept"), "application/json");
  }
  EXPECT_EQ(header(requests[1], "Authorization"), std::nullopt);
}

TEST_F(ProviderHTTPClientTest, EntityTagCache) {
  standIn.setRoutes(R"([{"target": "/api/v3/runs?page=1&per_page=5", "body": "first", "etag": "W/\"v1\""}])");
  auto api = client();
  const QueryItems query{{"page", "1"}, {"per_page", "5"}};
  const auto fresh = run(api->get("runs", query, {}, true)).value();
  EXPECT_FALSE(fresh.isNotModified);
  const auto cached = run(api->get("runs", query, {}, true)).value();
  EXPECT_TRUE(cached.isNotModified);
  EXPECT_EQ(cached.body.asText(), "first");
  EXPECT_EQ(cached.headers.at("etag"), "W/\"v1\"");
  EXPECT_EQ(header(logged().at(1), "If-None-Match"), "W/\"v1\"");

  // The same URL with its query in another order is another key: nothing cached, no If-None-Match.
  standIn.clearRequests();
  EXPECT_EQ(run(api->get("runs", {{"per_page", "5"}, {"page", "1"}}, {}, true)).error(),
            (Failure{failure::notFound{}}));
  EXPECT_EQ(header(logged().at(0), "If-None-Match"), std::nullopt);
}

TEST_F(ProviderHTTPClientTest, EvictionKeepsTheSixtyFourMostRecentlyUsed) {
  std::string routes = "[";
  for (int index = 0; index <= 64; ++index)
    routes += (index ? "," : "") +
              fmt::format(R"({{"target": "/api/v3/item/{}", "body": "b{}", "etag": "\"e{}\""}})", index,
                          index, index);
  standIn.setRoutes(routes + "]");
  auto api = client();
  for (int index = 0; index < 64; ++index)
    ASSERT_TRUE(run(api->get("item/" + std::to_string(index), {}, {}, true)));
  // Served from the cache just before the 65th store: item/0 is the freshest, item/1 the oldest.
  ASSERT_TRUE(run(api->get("item/0", {}, {}, true)).value().isNotModified);
  ASSERT_FALSE(run(api->get("item/64", {}, {}, true)).value().isNotModified);
  EXPECT_TRUE(run(api->get("item/0", {}, {}, true)).value().isNotModified);
  EXPECT_FALSE(run(api->get("item/1", {}, {}, true)).value().isNotModified);
}

TEST_F(ProviderHTTPClientTest, RateLimitGate) {
  const auto deadline = 1'800'000'060;
  standIn.setRoutes(fmt::format(R"([{{"target": "/api/v3/limited", "status": 403,
      "headers": {{"X-RateLimit-Remaining": "0", "X-RateLimit-Reset": "{}"}}}},
      {{"target": "/api/v3/ok", "body": "ok"}}])",
                                deadline));
  auto api = client();
  const auto until = qv::timestampFromMicroseconds(std::int64_t{deadline} * 1'000'000);
  EXPECT_EQ(run(api->get("limited")).error(), (Failure{failure::rateLimited{until}}));
  *nowMicros = std::int64_t{deadline} * 1'000'000 - 1;
  EXPECT_EQ(run(api->get("ok")).error(), (Failure{failure::rateLimited{until}}));
  EXPECT_EQ(run(api->download("ok", standIn.folder() / "gated", {}, {}, 2)).error(),
            (Failure{failure::rateLimited{until}}));
  EXPECT_EQ(logged().size(), 1u) << "a request went out before the deadline";
  *nowMicros = std::int64_t{deadline} * 1'000'000;
  EXPECT_EQ(run(api->get("ok")).value().body.asText(), "ok");
}

TEST_F(ProviderHTTPClientTest, RedirectsOfRangedReads) {
  const auto other = standIn.url("/elsewhere", Listener::otherHost);
  const auto otherPort = standIn.url("/elsewhere", Listener::otherPort);
  standIn.setRoutes(fmt::format(R"([
      {{"target": "/api/v3/log", "status": 302, "headers": {{"Location": "log2"}}}},
      {{"target": "/api/v3/log2", "status": 302, "headers": {{"Location": "/api/v3/log3"}}}},
      {{"target": "/api/v3/log3", "status": 301, "headers": {{"Location": "/api/v3/log4"}}}},
      {{"target": "/api/v3/away", "status": 302, "headers": {{"Location": "{}"}}}},
      {{"target": "/api/v3/port", "status": 307, "headers": {{"Location": "{}"}}}},
      {{"target": "/elsewhere", "status": 302, "headers": {{"Location": "{}"}}}},
      {{"target": "/api/v3/back", "body": "tail"}},
      {{"target": "/api/v3/plain", "status": 302, "headers": {{"Location": "http://127.0.0.1:{}/x"}}}},
      {{"target": "/api/v3/nowhere", "status": 302}}])",
                                other, otherPort, standIn.url("/api/v3/back"), standIn.port()));
  auto api = client();
  EXPECT_EQ(run(api->getRange("log", {}, 1024, 2)).error(), (Failure{failure::notFound{}}));
  const auto requests = logged();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) {
    EXPECT_EQ(header(request, "Range"), "bytes=1024-");
    EXPECT_EQ(header(request, "Authorization"), "Bearer s3cret");
  }

  standIn.clearRequests();
  const auto back = run(api->getRange("away", {}, 0, 2)).value();
  EXPECT_EQ(back.body().asText(), "tail");
  ASSERT_TRUE(run(api->getRange("port", {}, std::nullopt, 2)));
  for (const auto& request : logged()) {
    const bool apiHost = request["listener"] == "main";
    EXPECT_EQ(header(request, "Authorization").has_value(), apiHost) << request.dump();
    EXPECT_EQ(header(request, "Range"), std::nullopt);
  }
  EXPECT_EQ(run(api->getRange("plain", {}, 0, 2)).error(), (Failure{failure::disallowedHost{"127.0.0.1"}}));
  EXPECT_EQ(run(api->getRange("nowhere", {}, 0, 2)).error(),
            (Failure{failure::malformedResponse{"redirect without a location"}}));
}

TEST_F(ProviderHTTPClientTest, Downloads) {
  standIn.setRoutes(R"([
      {"target": "/api/v3/zip", "status": 302, "headers": {"Location": "/api/v3/zip2"}},
      {"target": "/api/v3/zip2", "body": "PK contents"},
      {"target": "/api/v3/loop", "status": 302, "headers": {"Location": "/api/v3/loop"}},
      {"target": "/api/v3/gone", "status": 410, "body": "expired"}])");
  auto api = client();
  const auto destination = standIn.folder() / "artifact.zip";
  std::ofstream(destination) << "old";
  ASSERT_TRUE(run(api->download("zip", destination, {}, {}, 2)));
  std::ifstream in(destination);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "PK contents");
  EXPECT_EQ(run(api->download("loop", destination, {}, {}, 2)).error(),
            (Failure{failure::malformedResponse{"too many redirects"}}));
  EXPECT_FALSE(std::filesystem::exists(destination));
  EXPECT_EQ(run(api->download("gone", destination, {}, {}, 2)).error(), (Failure{failure::expired{}}));
  EXPECT_FALSE(std::filesystem::exists(destination));
}

TEST_F(ProviderHTTPClientTest, RefusalsAndTransportFailures) {
  standIn.setRoutes(R"([{"target": "/api/v3/garbage", "garbage": true},
                        {"target": "/api/v3/huge", "bodySize": 1073741824},
                        {"target": "/api/v3/moved", "status": 302, "headers": {"Location": "/x"}},
                        {"target": "/api/v3/size", "body": "12345"}])");
  auto api = client();
  const auto host = std::string("127.0.0.1");
  EXPECT_EQ(run(api->get("garbage")).error(), (Failure{failure::unreachable{host}}));
  EXPECT_EQ(run(api->get("huge")).error(), (Failure{failure::tooLarge{1073741824}}));
  EXPECT_EQ(
      run(api->graphQL(domain::Url::parse(standIn.url("/graphql", Listener::otherHost)).value(), {})).error(),
      (Failure{failure::disallowedHost{"127.0.0.2"}}));
  EXPECT_EQ(
      run(api->graphQL(domain::Url::parse(standIn.url("/graphql", Listener::otherPort)).value(), {})).error(),
      (Failure{failure::disallowedHost{"127.0.0.1"}}));
  EXPECT_EQ(run(api->post("moved", {}, std::nullopt, true)).value().headers.at("location"), "/x");
  EXPECT_EQ(run(api->post("moved", {}, std::nullopt)).error(),
            (Failure{failure::providerFailure{302, "found"}}));
  EXPECT_EQ(run(api->contentLength("size")).value(), 5);
  EXPECT_EQ(logged().size(), 5u) << "a refused request was sent";
}

TEST(ProviderHTTPClientHelpers, URLsFormsAndHeaders) {
  asio::io_context context;
  const auto clientAt = [](std::string root) {
    const domain::CIAccount account{
        accountID, domain::CIProviderKind::jenkins, domain::Url::parse(root).value(), "u", "", {}};
    return ProviderHTTPClient(account, nullptr, nullptr, CIAuthorizationStyleCase::bearer{}, {},
                              [] { return qv::Timestamp{}; });
  };
  struct Case {
    std::string root;
    std::string path;
    QueryItems query;
    std::string expected;
  };
  const Case cases[] = {
      {"https://h/api", "a b/c", {}, "https://h/api/a%20b/c"},
      {"https://h/api/", "job%2Fx/build", {}, "https://h/api/job%2Fx/build"},
      {"https://h/api", "job%2Fx", {}, "https://h/api/job%2Fx"},
      {"https://h",
       "user",
       {{"q", "a b&c=d+e"}, {"flag", std::nullopt}},
       "https://h/user?q=a%20b%26c%3Dd%2Be&flag"},
      {"https://h:8443/gitlab/api/v4", "projects", {}, "https://h:8443/gitlab/api/v4/projects"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clientAt(c.root).makeURL(c.path, c.query).value().text(), c.expected) << c.path;

  EXPECT_EQ(formEncoded({{"a b", "x=y&z"}, {"empty", std::nullopt}, {"t", "\xC3\xA9~"}}),
            "a%20b=x%3Dy%26z&empty=&t=%C3%A9~");
  EXPECT_EQ(authorizationHeaders("", CIAuthorizationStyleCase::basic{"u"}),
            (HeaderMap{{"Authorization", "Basic dTo="}}));
  const domain::CIAccount account{
      accountID, domain::CIProviderKind::gitlabCI, domain::Url::parse("https://h").value(), "u", "", {}};
  ProviderHTTPClient given(account, nullptr, nullptr, CIAuthorizationStyleCase::privateToken{},
                           {{"User-Agent", "mine"}}, [] { return qv::Timestamp{}; });
  EXPECT_EQ(given.commonHeaders().at("User-Agent"), "mine");
}

}  // namespace
}  // namespace qv::cicd
