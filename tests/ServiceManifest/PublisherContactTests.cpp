// The owner's permission as the gate to the publisher's manifest.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "Concurrency/BlockingIOExecutor.h"
#include "ServiceManifest/PublisherContact.h"
#include "SignedEnvelopes.h"
#include "platform/settings/SettingsStore.h"
#include "support/Harness.h"
#include "support/TemporaryFolder.h"

namespace qv::manifest {
namespace {

using namespace envelopes;
using Outcome = ManifestRefreshOutcome;
using concurrency::testing::runToEnd;

class OneEnvelope final : public ManifestTransport {
 public:
  explicit OneEnvelope(Bytes envelope) : envelope_(std::move(envelope)) {}
  concurrency::Async<std::expected<Bytes, Failure>> fetch() override { co_return envelope_; }

 private:
  Bytes envelope_;
};

class PublisherContactTest : public ::testing::Test {
 protected:
  asio::io_context context;
  qv::test::TemporaryFolder folder;
  qv::test::TestSigningKey publisher;
  std::shared_ptr<platform::InMemorySettingsStore> settings =
      std::make_shared<platform::InMemorySettingsStore>();
  std::shared_ptr<SettingsPublisherContact> preferences =
      std::make_shared<SettingsPublisherContact>(settings);
  std::filesystem::path cacheFile = folder.path() / "service-manifest.json";
  PublisherContact contact{
      preferences,
      {"https://127.0.0.1:1/manifest.json",
       {{{stageKeyID, publisher.publicKey()}}},
       "stage",
       cacheFile,
       std::make_shared<InMemoryManifestVersionFloor>(),
       ManifestSchedule::standard,
       std::make_shared<OneEnvelope>(signedEnvelope(body(2), publisher))},
      concurrency::BlockingIOExecutor::make(context.get_executor(), "quorvantel.blocking-io", 2),
      [] { return timestampFromMicroseconds(1'740'830'400'000'000); }};
};

TEST_F(PublisherContactTest, WithdrawingPermissionErasesTheManifest) {
  EXPECT_TRUE(contact.isAllowed());
  EXPECT_TRUE(contact.isConfigured());
  ASSERT_EQ(runToEnd(context, contact.refresh(false)), Outcome(ManifestRefreshOutcomeCase::updated{2}));
  EXPECT_EQ(runToEnd(context, contact.cachedEntry())->manifest.version, 2);

  runToEnd(context, contact.setAllowed(false));
  EXPECT_EQ(settings->boolean(SettingsPublisherContact::standardKey), true);
  EXPECT_FALSE(std::filesystem::exists(cacheFile));
  EXPECT_EQ(runToEnd(context, contact.refresh(true)), Outcome(ManifestRefreshOutcomeCase::disabled{}));
  EXPECT_FALSE(runToEnd(context, contact.cachedEntry()));

  runToEnd(context, contact.setAllowed(true));
  EXPECT_FALSE(runToEnd(context, contact.cachedEntry()));
}

TEST_F(PublisherContactTest, PermissionIsTestedBeforeTheSource) {
  PublisherContact unconfigured(preferences);
  EXPECT_EQ(runToEnd(context, unconfigured.refresh(false)),
            Outcome(ManifestRefreshOutcomeCase::unconfigured{}));
  settings->set(SettingsPublisherContact::standardKey, true);
  EXPECT_EQ(runToEnd(context, unconfigured.refresh(false)), Outcome(ManifestRefreshOutcomeCase::disabled{}));
}

}  // namespace
}  // namespace qv::manifest
