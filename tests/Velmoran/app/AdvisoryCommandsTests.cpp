// The publisher's notices on the agent's terminal: listed with their end, dismissed by id, and an id
// not shown refused without a dismissal.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "AgentCore/liveops/AgentLiveOps.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "Velmoran/app/AdvisoryCommands.h"
#include "core/Coder.h"
#include "support/Harness.h"
#include "support/TemporaryFolder.h"
#include "support/TestSigningKey.h"

namespace qv::app {
namespace {

namespace m = manifest;

const Timestamp t0 = timestampFromMicroseconds(1'740'830'400'000'000);  // 2025-03-01T12:00:00Z

class Served final : public m::ManifestTransport {
 public:
  concurrency::Async<std::expected<Bytes, Failure>> fetch() override { co_return envelope; }
  Bytes envelope;
};

TEST(AdvisoryCommands, ListsDismissesAndRefusesAnUnknownId) {
  asio::io_context context;
  qv::test::TemporaryFolder folder;
  qv::test::TestSigningKey publisher;
  auto transport = std::make_shared<Served>();
  const std::string body = R"({"version": 1, "issuedAt": "2025-03-01T12:00:00Z", "contour": "stage", "advisories": [
      {"id": "m1", "zone": "all", "level": "maintenance", "startsAt": "2025-03-01T11:00:00Z", "endsAt": "2025-03-03T12:00:00Z", "title": "Maintenance", "body": "Pushes may be late."},
      {"id": "i1", "zone": "all", "startsAt": "2025-03-01T10:00:00Z", "endsAt": "2025-03-01T11:30:00Z", "title": "Hello", "body": "News."}]})";
  Json envelope = Json::object();
  envelope["keyId"] = "stage-2025-03";
  envelope["body"] = base64Encode(Bytes::fromText(body).span());
  envelope["signature"] = base64Encode(publisher.sign(body).span());
  transport->envelope = Bytes::fromText(*dumpJson(envelope));
  auto dismissals = std::make_shared<m::InMemoryDismissedAdvisories>();
  const auto now = [] { return t0; };
  auto liveOps = std::make_shared<agent::AgentLiveOps>(agent::AgentLiveOps::Parts{
      std::make_shared<m::PublisherContact>(
          std::make_shared<m::InMemoryPublisherContact>(true),
          m::PublisherContact::Configuration{"https://127.0.0.1:1/manifest.json",
                                             {{{"stage-2025-03", publisher.publicKey()}}},
                                             "stage",
                                             folder.path() / "service-manifest.json",
                                             std::make_shared<m::InMemoryManifestVersionFloor>(),
                                             m::ManifestSchedule::standard,
                                             transport},
          concurrency::BlockingIOExecutor::make(context.get_executor(), "quorvantel.blocking-io", 2), now),
      nullptr, m::ProductBuild{m::ManifestPlatform::linux, {0, 1, 0}}, dismissals, nullptr, now});
  concurrency::testing::runToEnd(context, liveOps->refreshManifest(true));

  std::vector<std::string> printed;
  const auto print = [&printed](const std::string& text) { printed.push_back(text); };
  EXPECT_FALSE(AdvisoryCommands::command("noticed", liveOps, print));
  ASSERT_TRUE(AdvisoryCommands::command("notices", liveOps, print));
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_NE(printed[0].find("  [m1] Maintenance (until "), std::string::npos) << printed[0];
  EXPECT_NE(printed[0].find("      Pushes may be late.\n"), std::string::npos) << printed[0];
  EXPECT_NE(printed[0].find("  [i1] Hello\n"), std::string::npos) << "an end behind, no until: " << printed[0];

  ASSERT_TRUE(AdvisoryCommands::command("dismiss nope", liveOps, print));
  EXPECT_EQ(printed.back(), "no notice \"nope\" is shown (see notices)\n");
  EXPECT_TRUE(dismissals->load().records.empty());

  ASSERT_TRUE(AdvisoryCommands::command("dismiss m1", liveOps, print));
  EXPECT_TRUE(dismissals->load().contains("m1"));
  EXPECT_EQ(printed.back().find("[m1]"), std::string::npos) << printed.back();
  ASSERT_TRUE(AdvisoryCommands::command("dismiss i1", liveOps, print));
  EXPECT_EQ(printed.back(), "notices: none\n");
}

}  // namespace
}  // namespace qv::app
