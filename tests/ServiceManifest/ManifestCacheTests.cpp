// The manifest cache: its file, the strictly-newer rule, re-verification and the kept version floor.
#include <gtest/gtest.h>

#include <fstream>

#include "ServiceManifest/ManifestCache.h"
#include "SignedEnvelopes.h"
#include "core/Coder.h"
#include "platform/posix/SystemCalls.h"
#include "platform/settings/SettingsStore.h"
#include "support/TemporaryFolder.h"

namespace qv::manifest {
namespace {

using namespace envelopes;
using qv::test::TestSigningKey;

const Timestamp t0 = timestampFromMicroseconds(1'740'830'400'000'000);

class ManifestCacheTest : public ::testing::Test {
 protected:
  ManifestCache makeCache() {
    return ManifestCache(file, ManifestVerifier{{{{stageKeyID, publisher.publicKey()}}}, "stage"}, floor);
  }
  Bytes signedBody(std::int64_t version) { return signedEnvelope(body(version), publisher); }
  Json fileJson() const { return *parseJson(*platform::posix::readWholeFile(file)); }
  void writeFile(const std::string& text) const { std::ofstream(file) << text; }

  qv::test::TemporaryFolder folder;
  std::filesystem::path file = folder.path() / "data" / "service-manifest.json";
  TestSigningKey publisher;
  std::shared_ptr<platform::InMemorySettingsStore> settings =
      std::make_shared<platform::InMemorySettingsStore>();
  std::shared_ptr<ManifestVersionFloor> floor = std::make_shared<SettingsManifestVersionFloor>(settings);
  ManifestCache cache = makeCache();
};

TEST_F(ManifestCacheTest, FirstAttemptWritesAnAttemptOnlyRecord) {
  cache.recordAttempt(t0);
  const auto json = fileJson();
  EXPECT_EQ(json["envelope"], "");
  EXPECT_EQ(json["receivedAt"], 1'740'830'400);
  EXPECT_EQ(json["lastAttemptAt"], 1'740'830'400);
  EXPECT_FALSE(cache.entry());
  EXPECT_EQ(makeCache().lastAttemptAt(), t0);
}

TEST_F(ManifestCacheTest, StoresOnlyStrictlyNewerManifests) {
  cache.recordAttempt(t0);
  EXPECT_EQ(cache.store(signedBody(5), t0 + std::chrono::seconds(1)), true);
  EXPECT_EQ(cache.lastAttemptAt(), t0);
  const auto before = *platform::posix::readWholeFile(file);
  EXPECT_EQ(cache.store(signedBody(5), t0 + std::chrono::seconds(2)), false);
  EXPECT_EQ(cache.store(signedBody(4), t0 + std::chrono::seconds(3)),
            std::unexpected(ManifestError(ManifestErrorCase::outdatedVersion{4, 5})));
  EXPECT_EQ(*platform::posix::readWholeFile(file), before);
  EXPECT_EQ(cache.store(signedBody(6), t0 + std::chrono::seconds(4)), true);

  const auto reopened = makeCache().entry();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->manifest.version, 6);
  EXPECT_EQ(reopened->receivedAt, t0 + std::chrono::seconds(4));
}

TEST_F(ManifestCacheTest, RefusalsChangeNothing) {
  ASSERT_TRUE(cache.store(signedBody(5), t0));
  const TestSigningKey stranger;
  EXPECT_EQ(cache.store(signedEnvelope(body(9), stranger), t0),
            std::unexpected(ManifestError(ManifestErrorCase::invalidSignature{})));
  EXPECT_EQ(cache.store(Bytes::fromText("garbage"), t0),
            std::unexpected(ManifestError(ManifestErrorCase::malformedEnvelope{})));
  EXPECT_EQ(cache.entry()->manifest.version, 5);
}

TEST_F(ManifestCacheTest, UnreadableFileIsDeletedOnFirstRead) {
  writeFile(R"({"envelope": "", "receivedAt": "2025-03-01T12:00:00Z"})");
  EXPECT_FALSE(cache.lastAttemptAt());
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(ManifestCacheTest, StoredEnvelopeIsVerifiedAgainOnEveryStart) {
  ASSERT_TRUE(cache.store(signedBody(5), t0));
  // Another contour's cache reads the same file and finds nothing usable, but leaves the file.
  ManifestCache production(file, ManifestVerifier{{{{stageKeyID, publisher.publicKey()}}}, "production"},
                           floor);
  EXPECT_FALSE(production.entry());
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(makeCache().entry()->manifest.version, 5);
}

TEST_F(ManifestCacheTest, VersionFloorOutlivesADamagedOrClearedFile) {
  ASSERT_TRUE(cache.store(signedBody(7), t0));
  EXPECT_EQ(settings->integer(SettingsManifestVersionFloor::key), 7);
  writeFile("damaged");
  auto restarted = makeCache();
  EXPECT_FALSE(restarted.entry());
  EXPECT_EQ(restarted.store(signedBody(6), t0),
            std::unexpected(ManifestError(ManifestErrorCase::outdatedVersion{6, 7})));
  restarted.clear();
  EXPECT_FALSE(restarted.lastAttemptAt());
  EXPECT_EQ(restarted.store(signedBody(6), t0),
            std::unexpected(ManifestError(ManifestErrorCase::outdatedVersion{6, 7})));
  // The version that was in force is welcome again.
  EXPECT_EQ(restarted.store(signedBody(7), t0), true);
  // An older file planted in place is not in force either.
  const auto older = signedBody(3);
  writeFile(*encodeText(ManifestCacheRecord{older, t0, std::nullopt}, CodingContext::seconds()));
  EXPECT_FALSE(makeCache().entry());
}

}  // namespace
}  // namespace qv::manifest
