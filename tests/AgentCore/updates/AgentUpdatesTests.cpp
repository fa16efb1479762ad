// The self-update's state machine over a fake download and installer: offers, refused artifacts, the
// sessions at risk and the one level of rollback.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <fstream>

#include "AgentCore/updates/AgentUpdates.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "SecurityKit/Crypto.h"
#include "contracts/NotificationContracts.h"
#include "support/Harness.h"
#include "support/TemporaryFolder.h"

namespace qv::agent {
namespace {

using concurrency::Async;
using concurrency::testing::runToEnd;
namespace m = manifest;
namespace Failure = UpdateFailureCase;

const std::string artifactText = "the 0.2.0 archive";

std::string hexDigestOf(const std::string& text) {
  return contracts::PushToken::hexString(security::crypto::sha256(Bytes::fromText(text).span()).span());
}

class FakeArtifacts final : public ArtifactFetching {
 public:
  explicit FakeArtifacts(std::filesystem::path root) : root_(std::move(root)) {}
  Async<std::expected<std::filesystem::path, UpdateFailure>> fetch(domain::Url) override {
    ++requests;
    if (failure) co_return std::unexpected(*failure);
    const auto folder = root_ / ("update-" + std::to_string(requests));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "artifact.tar.gz") << body;
    co_return folder / "artifact.tar.gz";
  }
  int requests = 0;
  std::string body = artifactText;
  std::optional<UpdateFailure> failure;

 private:
  std::filesystem::path root_;
};

class FakeInstaller final : public UpdateInstalling {
 public:
  Async<std::expected<std::filesystem::path, UpdateFailure>> unpack(std::filesystem::path archive) override {
    unpackedFrom = archive;
    co_return std::filesystem::path("/versions/0.2.0");
  }
  Async<std::expected<void, UpdateFailure>> verify(std::filesystem::path, m::ProductVersion) override {
    if (verifyFailure) co_return std::unexpected(*verifyFailure);
    co_return std::expected<void, UpdateFailure>{};
  }
  Async<std::expected<std::filesystem::path, UpdateFailure>> replace(std::filesystem::path bundle) override {
    replaced.push_back(bundle);
    co_return std::filesystem::path("/versions/0.1.0");
  }
  Async<std::expected<void, UpdateFailure>> rollBack(std::filesystem::path previous) override {
    rolledBackTo.push_back(previous);
    co_return std::expected<void, UpdateFailure>{};
  }
  Async<std::expected<void, UpdateFailure>> relaunch() override { co_return std::expected<void, UpdateFailure>{}; }

  std::optional<std::filesystem::path> unpackedFrom;
  std::optional<UpdateFailure> verifyFailure;
  std::vector<std::filesystem::path> replaced;
  std::vector<std::filesystem::path> rolledBackTo;
};

m::ServiceManifest offering(const std::string& releases) {
  return *m::ServiceManifest::decode(
      Bytes::fromText(R"({"version": 1, "issuedAt": "2025-03-01T12:00:00Z", "releases": [)" + releases + "]}"));
}

std::string releaseJson(const std::string& platform, const std::string& version, const std::string& extra = "") {
  return R"({"platform": ")" + platform + R"(", "version": ")" + version +
         R"(", "url": "https://updates.example.org/a.tar.gz", "sha256": ")" + hexDigestOf(artifactText) +
         "\"" + extra + "}";
}

TEST(UpdateAvailability, OffersTheHighestNewerReleaseForThisPlatform) {
  const m::ProductBuild running{m::ManifestPlatform::linux, {1, 2, 5}};
  const m::ProductVersion system{6, 1, 0};
  const struct {
    std::string releases;
    std::optional<m::ProductVersion> offered;
  } cases[] = {
      {releaseJson("ios", "9.0.0") + ", " + releaseJson("macos", "9.0.0"), std::nullopt},
      {releaseJson("linux", "1.2.5"), std::nullopt},
      {releaseJson("linux", "1.2.4"), std::nullopt},
      {releaseJson("linux", "1.3.0", R"(, "minimumSystem": "6.2")"), std::nullopt},
      {releaseJson("linux", "1.3.0", R"(, "minimumSystem": "6.1")"), m::ProductVersion{1, 3, 0}},
      {releaseJson("linux", "1.4.0") + ", " + releaseJson("linux", "1.3.0"), m::ProductVersion{1, 4, 0}},
      {releaseJson("linux", "1.3.0") + ", " + releaseJson("linux", "1.4"), m::ProductVersion{1, 4, 0}},
  };
  for (const auto& test : cases) {
    const auto update = UpdateAvailability::update(offering(test.releases), running, system);
    EXPECT_EQ(update ? std::optional(update->version) : std::nullopt, test.offered) << test.releases;
  }
  EXPECT_FALSE(UpdateAvailability::update(std::nullopt, running, system));
  const m::ProductBuild phone{m::ManifestPlatform::ios, {0, 1, 0}};
  EXPECT_FALSE(UpdateAvailability::update(offering(releaseJson("linux", "2.0.0")), phone, system));
}

TEST(ArtifactDigest, LowerCaseHexOfTheFile) {
  qv::test::TemporaryFolder folder;
  std::ofstream(folder.path() / "empty").close();
  EXPECT_EQ(ArtifactDigest::sha256(folder.path() / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_FALSE(ArtifactDigest::sha256(folder.path() / "missing"));
  EXPECT_FALSE(ArtifactDigest::matches(folder.path() / "missing", ""));
}

class AgentUpdatesTest : public ::testing::Test {
 protected:
  UpdateState consider(const std::optional<m::ServiceManifest>& manifest) {
    return runToEnd(context, updates->consider(manifest));
  }
  UpdateState download() { return runToEnd(context, updates->download()); }
  UpdateState install(bool force) { return runToEnd(context, updates->install(force)); }
  std::expected<void, UpdateFailure> rollBack() { return runToEnd(context, updates->rollBack()); }
  AvailableUpdate offered() const { return AvailableUpdate::of(newer.releases.front()); }

  asio::io_context context;
  qv::test::TemporaryFolder folder;
  std::shared_ptr<FakeArtifacts> artifacts = std::make_shared<FakeArtifacts>(folder.path());
  std::shared_ptr<FakeInstaller> installer = std::make_shared<FakeInstaller>();
  std::int64_t sessions = 0;
  std::shared_ptr<AgentUpdates> updates = AgentUpdates::make(
      context.get_executor(),
      {m::ProductBuild{m::ManifestPlatform::linux, {0, 1, 0}},
       {6, 1, 0},
       artifacts,
       installer,
       [this]() -> Async<std::int64_t> { co_return sessions; },
       concurrency::BlockingIOExecutor::make(context.get_executor(), "quorvantel.update-tools", 2)});
  m::ServiceManifest newer = offering(releaseJson("linux", "0.2.0"));
};

TEST_F(AgentUpdatesTest, FromOfferToInstallAndOneRollback) {
  EXPECT_EQ(rollBack(), std::unexpected(UpdateFailure(Failure::nothingToRollBackTo{})));
  EXPECT_EQ(consider(offering("")), UpdateState(UpdateStateCase::upToDate{}));
  EXPECT_EQ(consider(std::nullopt), UpdateState(UpdateStateCase::unknown{}));
  EXPECT_EQ(download(), UpdateState(UpdateStateCase::unknown{}));
  EXPECT_EQ(artifacts->requests, 0);

  EXPECT_EQ(consider(newer), UpdateState(UpdateStateCase::available{offered()}));
  const UpdateState ready = UpdateStateCase::ready{{offered(), "/versions/0.2.0"}};
  EXPECT_EQ(download(), ready);
  ASSERT_TRUE(installer->unpackedFrom);
  EXPECT_FALSE(std::filesystem::exists(installer->unpackedFrom->parent_path()));
  EXPECT_EQ(consider(offering("")), ready);
  EXPECT_EQ(download(), ready);
  EXPECT_EQ(artifacts->requests, 1);

  EXPECT_EQ(install(false), UpdateState(UpdateStateCase::installed{offered()}));
  EXPECT_EQ(installer->replaced, std::vector<std::filesystem::path>{"/versions/0.2.0"});
  EXPECT_EQ(runToEnd(context, updates->previousBundle()), std::filesystem::path("/versions/0.1.0"));
  EXPECT_TRUE(rollBack());
  EXPECT_EQ(installer->rolledBackTo, std::vector<std::filesystem::path>{"/versions/0.1.0"});
  EXPECT_EQ(runToEnd(context, updates->state()), UpdateState(UpdateStateCase::unknown{}));
  EXPECT_EQ(rollBack(), std::unexpected(UpdateFailure(Failure::nothingToRollBackTo{})));
}

TEST_F(AgentUpdatesTest, RefusedArtifactsAreNotFetchedAgainThisRun) {
  const struct {
    std::string body;
    std::optional<UpdateFailure> fetchFailure;
    UpdateFailure failure;
    bool refusedForTheRun;
  } cases[] = {
      {"tampered", std::nullopt, Failure::digestMismatch{}, true},
      {artifactText, Failure::tooLarge{536'870'912}, Failure::tooLarge{536'870'912}, true},
      {artifactText, Failure::downloadFailed{"HTTP 404"}, Failure::downloadFailed{"HTTP 404"}, false},
  };
  for (const auto& test : cases) {
    auto fresh = AgentUpdates::make(context.get_executor(),
                                    {m::ProductBuild{m::ManifestPlatform::linux, {0, 1, 0}},
                                     {6, 1, 0},
                                     artifacts,
                                     installer,
                                     [this]() -> Async<std::int64_t> { co_return sessions; },
                                     concurrency::BlockingIOExecutor::make(context.get_executor(), "test", 1)});
    artifacts->requests = 0;
    artifacts->body = test.body;
    artifacts->failure = test.fetchFailure;
    const UpdateState failed = UpdateStateCase::failed{offered(), test.failure};
    runToEnd(context, fresh->consider(newer));
    EXPECT_EQ(runToEnd(context, fresh->download()), failed);
    EXPECT_EQ(runToEnd(context, fresh->consider(newer)), UpdateState(UpdateStateCase::available{offered()}));
    EXPECT_EQ(runToEnd(context, fresh->download()), failed);
    EXPECT_EQ(artifacts->requests, test.refusedForTheRun ? 1 : 2) << test.body;
  }
}

TEST_F(AgentUpdatesTest, SessionsAtRiskRefuseAnUnforcedInstall) {
  consider(newer);
  download();
  sessions = 2;
  EXPECT_EQ(install(false), UpdateState(UpdateStateCase::failed{offered(), Failure::sessionsActive{2}}));
  EXPECT_TRUE(installer->replaced.empty());
  EXPECT_EQ(install(false), UpdateState(UpdateStateCase::failed{offered(), Failure::sessionsActive{2}}));
  EXPECT_EQ(consider(newer), UpdateState(UpdateStateCase::failed{offered(), Failure::sessionsActive{2}}))
      << "the refused build stays prepared";
  EXPECT_EQ(artifacts->requests, 1);

  EXPECT_EQ(install(true), UpdateState(UpdateStateCase::installed{offered()}));
  EXPECT_EQ(installer->replaced, std::vector<std::filesystem::path>{"/versions/0.2.0"});
  EXPECT_EQ(artifacts->requests, 1) << "forced in without a second download";
}

TEST_F(AgentUpdatesTest, AVerifyFailureEndsTheDownload) {
  installer->verifyFailure = Failure::differentVersion{"0.2.0-beta", {0, 2, 0}};
  consider(newer);
  EXPECT_EQ(download(), UpdateState(UpdateStateCase::failed{offered(), *installer->verifyFailure}));
  EXPECT_FALSE(std::filesystem::exists(installer->unpackedFrom->parent_path()));
}

}  // namespace
}  // namespace qv::agent
