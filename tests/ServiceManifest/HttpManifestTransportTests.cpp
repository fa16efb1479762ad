// The manifest transport against the loopback HTTPS stand-in of the publisher.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "Concurrency/BlockingIOExecutor.h"
#include "ServiceManifest/HttpManifestTransport.h"
#include "support/Harness.h"
#include "support/ProviderStandIn.h"

namespace qv::manifest {
namespace {

class HttpManifestTransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { shared = std::make_unique<qv::test::ProviderStandIn>(); }
  static void TearDownTestSuite() { shared.reset(); }
  void SetUp() override { publisher.clearRequests(); }

  std::expected<Bytes, ManifestTransport::Failure> fetch() {
    auto transport = std::make_shared<HttpManifestTransport>(
        publisher.url("/manifest.json"), sizeLimit, HttpManifestTransport::standardTimeout,
        concurrency::BlockingIOExecutor::make(context.get_executor(), "quorvantel.blocking-io", 2));
    return concurrency::testing::runToEnd(context, transport->fetch());
  }

  static constexpr std::int64_t sizeLimit = 1000;
  static inline std::unique_ptr<qv::test::ProviderStandIn> shared;
  qv::test::ProviderStandIn& publisher = *shared;
  asio::io_context context;
};

TEST_F(HttpManifestTransportTest, FetchesTheBodyWithOnlyTheProductsUserAgent) {
  publisher.setRoutes(R"([{"target": "/manifest.json", "body": "{\"keyId\": \"k\"}"}])");
  EXPECT_EQ(fetch(), Bytes::fromText(R"({"keyId": "k"})"));
  ASSERT_TRUE(fetch());
  const auto requests = publisher.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].find(R"("User-Agent": "Quorvantel")"), std::string::npos) << requests[0];
  EXPECT_EQ(requests[0].find("Cookie"), std::string::npos);
  EXPECT_EQ(requests[0].find("If-"), std::string::npos);
}

TEST_F(HttpManifestTransportTest, AnythingButA200IsUnreachable) {
  for (const int status : {304, 404, 500}) {
    publisher.setRoutes(R"([{"target": "/manifest.json", "status": )" + std::to_string(status) +
                        R"(, "body": "x"}])");
    const auto fetched = fetch();
    ASSERT_FALSE(fetched) << status;
    EXPECT_EQ(fetched.error().description.rfind("unreachable", 0), 0u) << status;
  }
  publisher.setRoutes(R"([{"target": "/manifest.json", "body": ""}])");
  EXPECT_EQ(fetch(), Bytes{});
}

TEST_F(HttpManifestTransportTest, BodiesOverTheLimitAreRefused) {
  const struct {
    const char* route;
    bool accepted;
  } cases[] = {
      {R"({"target": "/manifest.json", "bodySize": 1000})", true},
      {R"({"target": "/manifest.json", "bodySize": 1001})", false},
      {R"({"target": "/manifest.json", "bodySize": 1001, "noLength": true})", false},
      {R"({"target": "/manifest.json", "bodySize": 1000, "noLength": true})", true},
  };
  for (const auto& test : cases) {
    publisher.setRoutes(std::string("[") + test.route + "]");
    const auto fetched = fetch();
    EXPECT_EQ(fetched.has_value(), test.accepted) << test.route;
    if (!fetched) {
      EXPECT_EQ(fetched.error().description.rfind("tooLarge", 0), 0u) << test.route;
    }
  }
}

}  // namespace
}  // namespace qv::manifest
