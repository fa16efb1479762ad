// The refresh schedule and the outcomes of refreshes against a scripted transport.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <deque>

#include "Concurrency/BlockingIOExecutor.h"
#include "ServiceManifest/ManifestLoader.h"
#include "SignedEnvelopes.h"
#include "support/Harness.h"
#include "support/TemporaryFolder.h"

namespace qv::manifest {
namespace {

using namespace envelopes;
using namespace std::chrono_literals;
using Outcome = ManifestRefreshOutcome;

const Timestamp t0 = timestampFromMicroseconds(1'740'830'400'000'000);

TEST(ManifestSchedule, EffectiveIntervalTable) {
  const struct {
    std::optional<double> refreshAfter;
    std::chrono::seconds expected;
  } cases[] = {
      {std::nullopt, 21'600s},
      {60.0, 900s},
      {2'000'000.0, 604'800s},
      {1'200.0, 1'200s},
      {std::nan(""), 21'600s},
      {std::numeric_limits<double>::infinity(), 21'600s},
      {-5.0, 900s},
  };
  for (const auto& test : cases)
    EXPECT_EQ(ManifestSchedule::standard.nextRefresh(t0, test.refreshAfter), t0 + test.expected)
        << test.refreshAfter.value_or(-1);
}

TEST(ManifestSchedule, DueTable) {
  const struct {
    std::optional<Timestamp> lastAttemptAt;
    Timestamp now;
    bool due;
  } cases[] = {
      {std::nullopt, t0, true},
      {t0, t0 + 1h, false},
      {t0, t0 + 6h, true},
      {t0, t0 + 6h - 1us, false},
      // The clock went back.
      {t0, t0 - 10min, true},
  };
  for (const auto& test : cases)
    EXPECT_EQ(ManifestSchedule::standard.isDue(test.now, test.lastAttemptAt, std::nullopt), test.due);
}

class ScriptedTransport final : public ManifestTransport {
 public:
  concurrency::Async<std::expected<Bytes, Failure>> fetch() override {
    ++fetches;
    if (answers.empty()) co_return std::unexpected(Failure{"offline"});
    auto answer = std::move(answers.front());
    answers.pop_front();
    co_return answer;
  }
  std::deque<std::expected<Bytes, Failure>> answers;
  int fetches = 0;
};

class ManifestLoaderTest : public ::testing::Test {
 protected:
  Outcome refresh(bool force = false) {
    return concurrency::testing::runToEnd(context, force ? loader->refreshNow() : loader->refresh());
  }
  std::optional<ManifestCache::Entry> current() {
    return concurrency::testing::runToEnd(context, loader->current());
  }
  void serve(std::int64_t version, const std::string& extra = "") {
    transport->answers.push_back(signedEnvelope(body(version, R"("stage")", extra), publisher));
  }
  // A fetch attempted at `at`.
  void attemptAt(Timestamp at) {
    now = at;
    ASSERT_EQ(refresh(true), Outcome(ManifestRefreshOutcomeCase::unreachable{}));
  }

  asio::io_context context;
  qv::test::TemporaryFolder folder;
  qv::test::TestSigningKey publisher;
  Timestamp now = t0;
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  std::shared_ptr<ManifestCache> cache =
      std::make_shared<ManifestCache>(folder.path() / "service-manifest.json",
                                      ManifestVerifier{{{{stageKeyID, publisher.publicKey()}}}, "stage"},
                                      std::make_shared<InMemoryManifestVersionFloor>());
  std::shared_ptr<ManifestLoader> loader = std::make_shared<ManifestLoader>(
      transport, cache,
      concurrency::BlockingIOExecutor::make(context.get_executor(), "quorvantel.blocking-io", 2),
      ManifestSchedule::standard, [this] { return now; });
};

TEST_F(ManifestLoaderTest, EmptyCacheFetchesAtOnce) {
  serve(3);
  EXPECT_EQ(refresh(), Outcome(ManifestRefreshOutcomeCase::updated{3}));
  EXPECT_EQ(current()->manifest.version, 3);
  EXPECT_EQ(cache->lastAttemptAt(), t0);
}

TEST_F(ManifestLoaderTest, ForcedRefreshSpacingTable) {
  const struct {
    std::chrono::seconds since;
    bool fetches;
  } cases[] = {{29s, false}, {30s, true}, {-600s, true}};
  auto base = t0;
  for (const auto& test : cases) {
    base += 1h;
    attemptAt(base);
    now = base + test.since;
    const int before = transport->fetches;
    refresh(true);
    EXPECT_EQ(transport->fetches - before, test.fetches ? 1 : 0) << test.since.count();
  }
}

TEST_F(ManifestLoaderTest, ScheduledRefreshWaitsForTheIntervalAfterAFailure) {
  attemptAt(t0);
  now = t0 + 10min;
  EXPECT_EQ(refresh(), Outcome(ManifestRefreshOutcomeCase::notDue{}));
  now = t0 + 1h;
  EXPECT_EQ(refresh(), Outcome(ManifestRefreshOutcomeCase::notDue{}));
  now = t0 + 6h;
  EXPECT_EQ(refresh(), Outcome(ManifestRefreshOutcomeCase::unreachable{}));
  // A last attempt in the future: due at once.
  now = t0 - 10min;
  EXPECT_EQ(refresh(), Outcome(ManifestRefreshOutcomeCase::unreachable{}));
}

TEST_F(ManifestLoaderTest, TheStoredManifestsWishSetsTheSchedule) {
  serve(3, R"(, "refreshAfter": 60)");
  ASSERT_EQ(refresh(), Outcome(ManifestRefreshOutcomeCase::updated{3}));
  now = t0 + 899s;
  EXPECT_EQ(refresh(), Outcome(ManifestRefreshOutcomeCase::notDue{}));
  now = t0 + 900s;
  EXPECT_EQ(refresh(), Outcome(ManifestRefreshOutcomeCase::unreachable{}));
}

TEST_F(ManifestLoaderTest, OutcomesOfWhatThePublisherServes) {
  serve(3);
  ASSERT_EQ(refresh(), Outcome(ManifestRefreshOutcomeCase::updated{3}));

  now = t0 + 1min;
  serve(3);
  EXPECT_EQ(refresh(true), Outcome(ManifestRefreshOutcomeCase::unchanged{}));
  EXPECT_EQ(current()->receivedAt, t0);
  EXPECT_EQ(cache->lastAttemptAt(), t0 + 1min);

  now = t0 + 2min;
  transport->answers.push_back(Bytes::fromText("garbage"));
  EXPECT_EQ(refresh(true),
            Outcome(ManifestRefreshOutcomeCase::rejected{ManifestErrorCase::malformedEnvelope{}}));
  now = t0 + 3min;
  serve(2);
  EXPECT_EQ(refresh(true),
            Outcome(ManifestRefreshOutcomeCase::rejected{ManifestErrorCase::outdatedVersion{2, 3}}));
  EXPECT_EQ(current()->manifest.version, 3);

  now = t0 + 4min;
  serve(4);
  EXPECT_EQ(refresh(true), Outcome(ManifestRefreshOutcomeCase::updated{4}));
}

}  // namespace
}  // namespace qv::manifest
