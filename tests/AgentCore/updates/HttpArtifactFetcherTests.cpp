// The update download against the loopback HTTPS stand-in of the publisher: https on every hop, the size
// limit on announced and received bytes, statuses, and no folder left behind by a failure.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <fstream>

#include "AgentCore/updates/HttpArtifactFetcher.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "support/Harness.h"
#include "support/ProviderStandIn.h"
#include "support/TemporaryFolder.h"

namespace qv::agent {
namespace {

namespace Failure = UpdateFailureCase;

class HttpArtifactFetcherTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { shared = std::make_unique<qv::test::ProviderStandIn>(); }
  static void TearDownTestSuite() { shared.reset(); }
  void SetUp() override { publisher.clearRequests(); }

  std::expected<std::filesystem::path, UpdateFailure> fetch(const std::string& url) {
    auto fetcher = std::make_shared<HttpArtifactFetcher>(
        downloads.path(), sizeLimit, concurrency::BlockingIOExecutor::make(context.get_executor(), "test", 1));
    return concurrency::testing::runToEnd(context, fetcher->fetch(*domain::Url::parse(url)));
  }
  bool downloadsEmpty() const { return std::filesystem::is_empty(downloads.path()); }

  static constexpr std::int64_t sizeLimit = 300'000;
  static inline std::unique_ptr<qv::test::ProviderStandIn> shared;
  qv::test::ProviderStandIn& publisher = *shared;
  qv::test::TemporaryFolder downloads;
  asio::io_context context;
};

TEST_F(HttpArtifactFetcherTest, TheBodyLandsAloneInAFolderOfItsOwn) {
  publisher.setRoutes(R"([{"target": "/a/quorvantel-0.2.0.tar.gz", "bodySize": 300000}])");
  auto url = publisher.url("/a/quorvantel-0.2.0.tar.gz");
  url.replace(0, 5, "HTTPS");
  const auto fetched = fetch(url);
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->filename(), "quorvantel-0.2.0.tar.gz");
  EXPECT_EQ(fetched->parent_path().parent_path(), downloads.path());
  EXPECT_EQ(fetched->parent_path().filename().string().rfind("update-", 0), 0u);
  EXPECT_EQ(std::filesystem::file_size(*fetched), 300'000u);
}

TEST_F(HttpArtifactFetcherTest, FailuresLeaveNothingBehind) {
  const struct {
    std::string route;
    UpdateFailure failure;
  } cases[] = {
      {R"({"target": "/a.tar.gz", "bodySize": 300001})", Failure::tooLarge{sizeLimit}},
      {R"({"target": "/a.tar.gz", "bodySize": 300001, "noLength": true})", Failure::tooLarge{sizeLimit}},
      {R"({"target": "/a.tar.gz", "status": 404, "body": "missing"})", Failure::downloadFailed{"HTTP 404"}},
      {R"({"target": "/a.tar.gz", "status": 500, "body": "broken"})", Failure::downloadFailed{"HTTP 500"}},
      {R"({"target": "/a.tar.gz", "status": 302, "headers": {"Location": "http://127.0.0.1:1/b.tar.gz"}})",
       Failure::insecureSource{}},
  };
  for (const auto& test : cases) {
    publisher.setRoutes("[" + test.route + "]");
    const auto fetched = fetch(publisher.url("/a.tar.gz"));
    EXPECT_EQ(fetched ? std::nullopt : std::optional(fetched.error()), test.failure) << test.route;
    EXPECT_TRUE(downloadsEmpty()) << test.route;
  }
}

TEST_F(HttpArtifactFetcherTest, RedirectsAreFollowedOverHttpsOnly) {
  publisher.setRoutes(R"([{"target": "/a.tar.gz", "status": 302, "headers": {"Location": "/b.tar.gz"}},
                          {"target": "/b.tar.gz", "body": "archive"}])");
  const auto fetched = fetch(publisher.url("/a.tar.gz"));
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->filename(), "b.tar.gz");

  publisher.setRoutes(R"([{"target": "/a.tar.gz", "status": 302, "headers": {"Location": "/a.tar.gz"}}])");
  EXPECT_EQ(fetch(publisher.url("/a.tar.gz")), std::unexpected(UpdateFailure(Failure::downloadFailed{"too many redirects"})));
  EXPECT_EQ(publisher.requests().size(), 2u + 1u + HttpArtifactFetcher::maximumRedirects);

  publisher.clearRequests();
  auto plain = publisher.url("/a.tar.gz");
  plain.replace(0, 5, "http");
  EXPECT_EQ(fetch(plain), std::unexpected(UpdateFailure(Failure::insecureSource{})));
  EXPECT_TRUE(publisher.requests().empty());
}

}  // namespace
}  // namespace qv::agent
