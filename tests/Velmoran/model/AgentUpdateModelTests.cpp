// The update commands over the update actor with a fake download and installer: a manifest leads
// straight into the download, sessions at risk, one rollback, a failed restart, and the version texts.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <fstream>

#include "Concurrency/BlockingIOExecutor.h"
#include "SecurityKit/Crypto.h"
#include "Velmoran/model/AgentUpdateModel.h"
#include "Velmoran/model/UpdateSectionActions.h"
#include "contracts/NotificationContracts.h"
#include "support/Harness.h"
#include "support/TemporaryFolder.h"

namespace qv::app {
namespace {

using concurrency::Async;
using concurrency::testing::runToEnd;
namespace Case = agent::UpdateStateCase;
namespace Failure = agent::UpdateFailureCase;
using agent::UpdateFailure;
namespace fs = std::filesystem;

const std::string artifact = "the 0.2.0 archive";

class StoredArtifact final : public agent::ArtifactFetching {
 public:
  explicit StoredArtifact(fs::path root) : root_(std::move(root)) {}
  Async<std::expected<fs::path, UpdateFailure>> fetch(domain::Url) override {
    fs::create_directories(root_ / "download");
    std::ofstream(root_ / "download/a.tar.gz") << artifact;
    co_return root_ / "download/a.tar.gz";
  }

 private:
  fs::path root_;
};

class RecordingInstaller final : public agent::UpdateInstalling {
 public:
  Async<std::expected<fs::path, UpdateFailure>> unpack(fs::path) override {
    co_return fs::path("/versions/0.2.0");
  }
  Async<std::expected<void, UpdateFailure>> verify(fs::path, manifest::ProductVersion) override {
    co_return std::expected<void, UpdateFailure>{};
  }
  Async<std::expected<fs::path, UpdateFailure>> replace(fs::path) override {
    co_return fs::path("/versions/0.1.0");
  }
  Async<std::expected<void, UpdateFailure>> rollBack(fs::path) override {
    if (rollBackFailure) co_return std::unexpected(*rollBackFailure);
    co_return std::expected<void, UpdateFailure>{};
  }
  Async<std::expected<void, UpdateFailure>> relaunch() override {
    steps.push_back("relaunch");
    if (relaunchFailure) co_return std::unexpected(*relaunchFailure);
    co_return std::expected<void, UpdateFailure>{};
  }
  std::optional<UpdateFailure> relaunchFailure;
  std::optional<UpdateFailure> rollBackFailure;
  std::vector<std::string> steps;
};

class AgentUpdateModelTest : public ::testing::Test {
 protected:
  AgentUpdateStatus status() { return runToEnd(context, model->status()); }
  manifest::ServiceManifest offering() const {
    const auto digest =
        contracts::PushToken::hexString(security::crypto::sha256(Bytes::fromText(artifact).span()).span());
    return *manifest::ServiceManifest::decode(Bytes::fromText(
        R"({"version": 1, "issuedAt": "2026-12-01T12:00:00Z", "releases": [{"platform": "linux", "version": "0.2.0",)"
        R"( "url": "https://updates.example.org/a.tar.gz", "notes": "https://example.org/notes", "sha256": ")" +
        digest + "\"}]}"));
  }
  agent::AvailableUpdate offered() const { return agent::AvailableUpdate::of(offering().releases.front()); }

  asio::io_context context;
  qv::test::TemporaryFolder folder;
  std::shared_ptr<RecordingInstaller> installer = std::make_shared<RecordingInstaller>();
  std::int64_t sessions = 0;
  std::vector<AgentUpdateStatus> changes;
  std::shared_ptr<AgentUpdateModel> model = AgentUpdateModel::make(
      context.get_executor(),
      {agent::AgentUpdates::make(context.get_executor(),
                                 {manifest::ProductBuild{manifest::ManifestPlatform::linux, {0, 1, 0}},
                                  {6, 1, 0},
                                  std::make_shared<StoredArtifact>(folder.path()),
                                  installer,
                                  [this]() -> Async<std::int64_t> { co_return sessions; },
                                  concurrency::BlockingIOExecutor::make(context.get_executor(), "test", 1)}),
       manifest::ProductVersion{0, 1, 0}, [this]() -> Async<std::int64_t> { co_return sessions; },
       [this]() -> Async<void> {
         installer->steps.push_back("stop sequence");
         co_return;
       },
       [this] { installer->steps.push_back("terminate"); },
       [this](const AgentUpdateStatus& status) { changes.push_back(status); }});
};

TEST_F(AgentUpdateModelTest, AnOfferIsDownloadedAtOnceAndInstalledOnlyWithConsentWhileSessionsRun) {
  runToEnd(context, model->refresh(offering()));
  const agent::UpdateState ready = Case::ready{{offered(), "/versions/0.2.0"}};
  EXPECT_EQ(status(), (AgentUpdateStatus{ready, false, 0, false}));
  ASSERT_GE(changes.size(), 3u);
  EXPECT_EQ(changes[1], (AgentUpdateStatus{Case::available{offered()}, false, 0, true}))
      << "working until the download has finished";

  sessions = 2;
  runToEnd(context, model->install(false));
  const agent::UpdateState refused = Case::failed{offered(), Failure::sessionsActive{2}};
  EXPECT_EQ(status(), (AgentUpdateStatus{refused, false, 2, false}));

  runToEnd(context, model->refresh(offering()));
  runToEnd(context, model->install(true));
  EXPECT_EQ(status(), (AgentUpdateStatus{Case::installed{offered()}, true, 2, false}));

  runToEnd(context, model->rollBack());
  EXPECT_EQ(status(), (AgentUpdateStatus{Case::installed{offered()}, false, 2, false}))
      << "state left as it was";
  runToEnd(context, model->rollBack());
  EXPECT_EQ(status().state, agent::UpdateState(Case::failed{std::nullopt, Failure::nothingToRollBackTo{}}));
}

TEST_F(AgentUpdateModelTest, ARestartStopsTheAgentFirstAndAFailedOneKeepsItRunning) {
  runToEnd(context, model->relaunch());
  EXPECT_EQ(installer->steps, (std::vector<std::string>{"relaunch", "stop sequence", "terminate"}));

  installer->steps.clear();
  installer->relaunchFailure = Failure::installFailed{"fork failed"};
  runToEnd(context, model->relaunch());
  EXPECT_EQ(installer->steps, std::vector<std::string>{"relaunch"});
  EXPECT_EQ(status(), (AgentUpdateStatus{Case::failed{std::nullopt, Failure::installFailed{"fork failed"}},
                                         false, 0, false}));
}

TEST_F(AgentUpdateModelTest, ARollBackRestartsTheAgentOnlyOnceItWentThrough) {
  runToEnd(context, model->refresh(offering()));
  runToEnd(context, model->install(true));
  ASSERT_TRUE(status().canRollBack);

  // A failed roll back keeps the agent running and its failure on screen.
  installer->rollBackFailure = Failure::installFailed{"the previous version is damaged"};
  EXPECT_FALSE(runToEnd(context, UpdateSectionActions::rollBackThenRelaunch(model)));
  EXPECT_TRUE(installer->steps.empty()) << "no restart";
  EXPECT_EQ(status().state,
            agent::UpdateState(Case::failed{std::nullopt, Failure::installFailed{"the previous version is damaged"}}));
  EXPECT_TRUE(status().canRollBack);

  installer->rollBackFailure.reset();
  EXPECT_TRUE(runToEnd(context, UpdateSectionActions::rollBackThenRelaunch(model)));
  EXPECT_EQ(installer->steps, (std::vector<std::string>{"relaunch", "stop sequence", "terminate"}));
}

TEST_F(AgentUpdateModelTest, InstallAsksOnlyWhileSessionsWouldEnd) {
  runToEnd(context, model->refresh(offering()));
  sessions = 2;
  EXPECT_TRUE(runToEnd(context, UpdateSectionActions::installOrAsk(model)));
  EXPECT_EQ(status().sessionsAtRisk, 2);
  EXPECT_TRUE(is<Case::ready>(status().state)) << "nothing installed while the owner is asked";
  sessions = 0;
  EXPECT_FALSE(runToEnd(context, UpdateSectionActions::installOrAsk(model)));
  EXPECT_EQ(status().sessionsAtRisk, 0);
  EXPECT_TRUE(is<Case::installed>(status().state));
}

TEST(AgentUpdateModelTexts, VersionsAndNotesFollowTheState) {
  const manifest::ProductVersion version{0, 1, 0};
  EXPECT_EQ(AgentUpdateModel::currentVersionText(version, " 0.1 ", "311"), "0.1 (311)");
  EXPECT_EQ(AgentUpdateModel::currentVersionText(version, "0.1", ""), "0.1");
  EXPECT_EQ(AgentUpdateModel::currentVersionText(version, "", "311"), "(311)");
  EXPECT_EQ(AgentUpdateModel::currentVersionText(version, "", " "), "0.1.0");
  EXPECT_EQ(AgentUpdateModel::currentVersionText(std::nullopt, "0.1", "311"), std::nullopt);

  const agent::AvailableUpdate update{{0, 2, 0},
                                      *domain::Url::parse("https://a.example/u.tar.gz"),
                                      "",
                                      domain::Url::parse("https://a.example/notes")};
  const struct {
    agent::UpdateState state;
    std::optional<std::string> offered;
    bool hasNotes;
  } cases[] = {
      {Case::unknown{}, std::nullopt, false},
      {Case::upToDate{}, std::nullopt, false},
      {Case::available{update}, "0.2.0", true},
      {Case::ready{{update, "/v"}}, "0.2.0", true},
      {Case::installing{{update, "/v"}}, "0.2.0", true},
      {Case::installed{update}, "0.2.0", true},
      {Case::failed{update, Failure::digestMismatch{}}, "0.2.0", false},
      {Case::failed{std::nullopt, Failure::nothingToRollBackTo{}}, std::nullopt, false},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(AgentUpdateModel::offeredVersionText(test.state), test.offered) << test.state.index();
    EXPECT_EQ(AgentUpdateModel::releaseNotesURL(test.state).has_value(), test.hasNotes) << test.state.index();
  }
}

}  // namespace
}  // namespace qv::app
