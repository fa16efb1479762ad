// The live-ops model: the manifest in force for seven days, notices, dismissals, recorded outcomes and
// the push-gateway route.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "AgentCore/liveops/AgentLiveOps.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "Diagnostics/DiagnosticLog.h"
#include "core/Coder.h"
#include "support/Harness.h"
#include "support/TemporaryFolder.h"
#include "support/TestSigningKey.h"

namespace qv::agent {
namespace {

using namespace std::chrono_literals;
using concurrency::testing::runToEnd;
namespace m = manifest;

const Timestamp t0 = timestampFromMicroseconds(1'740'830'400'000'000);  // 2025-03-01T12:00:00Z

class RecordedEvents final : public diagnostics::DiagnosticRecording {
 public:
  concurrency::Async<void> record(diagnostics::DiagnosticEvent event) override {
    events.push_back(std::move(event));
    co_return;
  }
  std::vector<diagnostics::DiagnosticEvent> events;
};

class Served final : public m::ManifestTransport {
 public:
  concurrency::Async<std::expected<Bytes, Failure>> fetch() override {
    if (!envelope) co_return std::unexpected(Failure{"offline"});
    co_return *envelope;
  }
  std::optional<Bytes> envelope;
};

class AgentLiveOpsTest : public ::testing::Test {
 protected:
  void serve(const std::string& members, std::int64_t version = 1) {
    const auto body = R"({"version": )" + std::to_string(version) +
                      R"(, "issuedAt": "2025-03-01T12:00:00Z", "contour": "stage")" + members + "}";
    Json envelope = Json::object();
    envelope["keyId"] = "stage-2025-03";
    envelope["body"] = base64Encode(Bytes::fromText(body).span());
    envelope["signature"] = base64Encode(publisher.sign(body).span());
    transport->envelope = Bytes::fromText(*dumpJson(envelope));
  }
  m::ManifestRefreshOutcome refresh() { return runToEnd(context, liveOps->refreshManifest(true)); }

  asio::io_context context;
  qv::test::TemporaryFolder folder;
  qv::test::TestSigningKey publisher;
  Timestamp now = t0;
  std::shared_ptr<Served> transport = std::make_shared<Served>();
  std::shared_ptr<m::InMemoryPublisherContact> preferences = std::make_shared<m::InMemoryPublisherContact>(true);
  std::shared_ptr<m::InMemoryDismissedAdvisories> dismissals = std::make_shared<m::InMemoryDismissedAdvisories>();
  std::shared_ptr<RecordedEvents> diagnostics = std::make_shared<RecordedEvents>();
  std::shared_ptr<AgentLiveOps> liveOps = std::make_shared<AgentLiveOps>(AgentLiveOps::Parts{
      std::make_shared<m::PublisherContact>(
          preferences,
          m::PublisherContact::Configuration{"https://127.0.0.1:1/manifest.json",
                                             {{{"stage-2025-03", publisher.publicKey()}}},
                                             "stage",
                                             folder.path() / "service-manifest.json",
                                             std::make_shared<m::InMemoryManifestVersionFloor>(),
                                             m::ManifestSchedule::standard,
                                             transport},
          concurrency::BlockingIOExecutor::make(context.get_executor(), "quorvantel.blocking-io", 2),
          [this] { return now; }),
      nullptr, m::ProductBuild{m::ManifestPlatform::linux, {0, 1, 0}}, dismissals, diagnostics,
      [this] { return now; }});
};

const std::string suspendedPushGateway =
    R"(, "availability": [{"zone": "pushGateway", "state": "suspended", "expiresAt": "2025-04-01T00:00:00Z"}])";

TEST_F(AgentLiveOpsTest, ZonesCountForSevenDaysAfterReceipt) {
  serve(suspendedPushGateway);
  ASSERT_EQ(refresh(), m::ManifestRefreshOutcome(m::ManifestRefreshOutcomeCase::updated{1}));
  const struct {
    std::chrono::seconds after;
    bool suspended;
  } cases[] = {{0s, true}, {604'800s, true}, {604'801s, false}, {-1s, false}};
  for (const auto& test : cases) {
    now = t0 + test.after;
    EXPECT_EQ(liveOps->isSuspended(m::ManifestZone::pushGateway), test.suspended) << test.after.count();
  }
}

TEST_F(AgentLiveOpsTest, SuspendedPushGatewayRoutesAroundThePublishersPoints) {
  const m::NodePoint publisherNode{"push.example.org", 7443, Bytes{1}};
  EXPECT_EQ(liveOps->pushGatewayRoute({publisherNode}), PushGatewayRoute::open);
  serve(suspendedPushGateway);
  refresh();
  const auto route = liveOps->pushGatewayRoute({publisherNode});
  EXPECT_TRUE(route.suspended);
  EXPECT_FALSE(route.permits({"push.example.org", 7443, Bytes{2}}));
  EXPECT_TRUE(route.permits({"PUSH.example.org", 7443, std::nullopt}));
  EXPECT_TRUE(route.permits({"owner.example.net", 7443, std::nullopt}));
}

TEST_F(AgentLiveOpsTest, OutcomesAreRecordedAndPermissionGatesTheManifest) {
  serve("");
  refresh();
  transport->envelope = Bytes::fromText("garbage");
  now += 1min;
  refresh();
  ASSERT_EQ(diagnostics->events.size(), 2u);
  EXPECT_EQ(diagnostics->events[0].title, "service manifest updated");
  EXPECT_EQ(diagnostics->events[0].details[0].value, "1");
  EXPECT_EQ(diagnostics->events[1].title, "service manifest rejected");
  EXPECT_EQ(diagnostics->events[1].details[0].value, "malformed envelope");
  EXPECT_TRUE(liveOps->manifest());

  runToEnd(context, liveOps->setContactsPublisher(false));
  EXPECT_FALSE(liveOps->manifest());
  EXPECT_EQ(refresh(), m::ManifestRefreshOutcome(m::ManifestRefreshOutcomeCase::disabled{}));
  EXPECT_EQ(diagnostics->events.size(), 2u);
}

TEST_F(AgentLiveOpsTest, NoticesAndDismissals) {
  serve(R"(, "advisories": [
      {"id": "m1", "zone": "all", "level": "maintenance", "startsAt": "2025-03-01T11:00:00Z", "endsAt": "2025-03-03T12:00:00Z", "title": "Maintenance", "body": "b"},
      {"id": "i1", "zone": "all", "startsAt": "2025-03-01T10:00:00Z", "endsAt": "2025-03-01T11:30:00Z", "title": "Over", "body": "b"}])");
  refresh();
  const auto notices = liveOps->notices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].symbolName, "wrench.and.screwdriver");
  EXPECT_TRUE(notices[0].isProminent);
  EXPECT_EQ(notices[0].until.value_or("").rfind("until ", 0), 0u);
  EXPECT_EQ(notices[1].symbolName, "info.circle");
  EXPECT_FALSE(notices[1].until);

  liveOps->dismiss("unknown");
  EXPECT_TRUE(dismissals->load().records.empty());
  liveOps->dismiss("m1");
  EXPECT_TRUE(dismissals->load().contains("m1"));
  EXPECT_EQ(liveOps->currentAdvisories().size(), 1u);
}

TEST(AgentAdvisoriesText, NodeCatalogNoticeOnlyWhileSuspended) {
  const auto calendar = *domain::Calendar::named("UTC");
  const m::ZoneStatus suspended{m::ManifestZone::nodeCatalog, m::ZoneState::suspended, t0 - 1s, {}};
  EXPECT_EQ(AgentAdvisories::nodeCatalogText(suspended, std::nullopt, t0, calendar),
            "Our server list is under maintenance. Servers you have already added keep working.");
  auto degraded = suspended;
  degraded.state = m::ZoneState::degraded;
  EXPECT_FALSE(AgentAdvisories::nodeCatalogText(degraded, std::nullopt, t0, calendar));
  EXPECT_FALSE(AgentAdvisories::nodeCatalogText(std::nullopt, std::nullopt, t0, calendar));
  auto later = suspended;
  later.expiresAt = t0 + 2h;
  const auto text = AgentAdvisories::nodeCatalogText(later, std::nullopt, t0, calendar);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind("Our server list is under maintenance, until ", 0), 0u) << *text;
}

}  // namespace
}  // namespace qv::agent
