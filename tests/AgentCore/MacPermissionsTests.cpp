// The permissions model against a scripted system, its memory in settings, and the real probes on
// folders and a scripted browse.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <fstream>
#include <thread>

#include "AgentCore/SystemMacPermissions.h"
#include "support/Harness.h"
#include "support/TemporaryFolder.h"

namespace qv::agent {
namespace {

using concurrency::testing::drain;
using concurrency::testing::runToEnd;
using concurrency::testing::start;

class ScriptedSystem final : public MacPermissionSystem {
 public:
  concurrency::Async<MacPermissionStatus> status(MacPermission permission) override {
    probed.push_back(permission);
    co_return MacPermissionStatus::granted;
  }
  concurrency::Async<void> request(MacPermission permission) override {
    requested.push_back(permission);
    if (holdRequests) {
      auto executor = co_await asio::this_coro::executor;
      auto park = [this](concurrency::Waiter<> waiter) { held.push_back(std::move(waiter)); };
      co_await concurrency::suspend<void>(executor, std::move(park));
    }
  }
  concurrency::Async<void> openSettings(MacPermission) override { co_return; }
  bool probesWithoutAsking() const override { return silentProbes; }

  bool silentProbes = false;
  bool holdRequests = false;
  std::vector<concurrency::Waiter<>> held;
  std::vector<MacPermission> probed;
  std::vector<MacPermission> requested;
};

struct ModelFixture : ::testing::Test {
  asio::io_context context;
  std::shared_ptr<platform::InMemorySettingsStore> defaults = std::make_shared<platform::InMemorySettingsStore>();
  std::shared_ptr<ScriptedSystem> system = std::make_shared<ScriptedSystem>();

  std::shared_ptr<MacPermissionsModel> make(bool awaitsNetworkDecision = false) {
    return MacPermissionsModel::make(context.get_executor(), system,
                                     std::make_shared<DefaultsPermissionMemory>(defaults), awaitsNetworkDecision);
  }
};

TEST_F(ModelFixture, AFreshInstallHasAskedNothingAndProbesOnlyFullDiskAccess) {
  auto model = make();
  for (auto [permission, status] : runToEnd(context, model->statuses()))
    EXPECT_EQ(status, MacPermissionStatus::notAsked) << qv::rawValue(permission);
  EXPECT_TRUE(runToEnd(context, model->needsIntroduction()));
  runToEnd(context, model->refresh());
  EXPECT_EQ(system->probed, std::vector<MacPermission>{MacPermission::fullDiskAccess});
}

TEST_F(ModelFixture, WhereProbingAsksNothingARefreshProbesEveryPermission) {
  system->silentProbes = true;
  auto model = make();
  runToEnd(context, model->refresh());
  EXPECT_EQ(system->probed, (std::vector<MacPermission>{MacPermission::localNetwork, MacPermission::documents,
                                                        MacPermission::desktop, MacPermission::downloads,
                                                        MacPermission::fullDiskAccess}));
  EXPECT_EQ(runToEnd(context, model->status(MacPermission::desktop)), MacPermissionStatus::granted);
  EXPECT_TRUE(defaults->stringList("permissions.asked").value_or(std::vector<std::string>{}).empty())
      << "a probe is no question to the owner";
}

TEST_F(ModelFixture, UnknownNamesInTheMemoryAreSkippedAndDroppedAtTheNextWrite) {
  defaults->set("permissions.asked", std::vector<std::string>{"documents", "camera"});
  auto model = make();
  EXPECT_EQ(runToEnd(context, model->status(MacPermission::documents)), MacPermissionStatus::unknown);
  EXPECT_EQ(runToEnd(context, model->status(MacPermission::desktop)), MacPermissionStatus::notAsked);
  runToEnd(context, model->request(MacPermission::downloads));
  EXPECT_EQ(defaults->stringList("permissions.asked"), (std::vector<std::string>{"documents", "downloads"}));
  runToEnd(context, model->request(MacPermission::desktop));
  EXPECT_EQ(defaults->stringList("permissions.asked"), (std::vector<std::string>{"desktop", "documents", "downloads"}));
  EXPECT_EQ(runToEnd(context, model->status(MacPermission::desktop)), MacPermissionStatus::granted);
}

TEST_F(ModelFixture, ASecondRequestWhileOneRunsIsIgnored) {
  system->holdRequests = true;
  auto model = make();
  auto first = start(context, model->request(MacPermission::desktop));
  drain(context);
  EXPECT_EQ(runToEnd(context, model->requesting()), MacPermission::desktop);
  runToEnd(context, model->request(MacPermission::documents));
  ASSERT_EQ(system->held.size(), 1u);
  system->held[0].resume();
  drain(context);
  EXPECT_TRUE(first->done());
  EXPECT_EQ(system->requested, std::vector<MacPermission>{MacPermission::desktop});
  EXPECT_EQ(system->probed, std::vector<MacPermission>{MacPermission::desktop});
  EXPECT_EQ(defaults->stringList("permissions.asked"), std::vector<std::string>{"desktop"});
  EXPECT_EQ(runToEnd(context, model->requesting()), std::nullopt);
}

TEST_F(ModelFixture, AFirstRunWaitsForTheLocalNetworkDecision) {
  auto model = make();
  runToEnd(context, model->armNetworkDecision());
  auto waiting = start(context, model->networkDecision());
  auto second = start(context, model->networkDecision());
  drain(context);
  EXPECT_FALSE(waiting->done());
  runToEnd(context, model->request(MacPermission::localNetwork));
  drain(context);
  EXPECT_TRUE(waiting->done());
  EXPECT_TRUE(second->done());
  runToEnd(context, model->networkDecision());

  auto closedByIntroduction = make();
  runToEnd(context, closedByIntroduction->markIntroduced());
  EXPECT_FALSE(runToEnd(context, closedByIntroduction->needsIntroduction()));
}

TEST_F(ModelFixture, AnIntroducedOwnerIsNeverMadeToWait) {
  defaults->set("permissions.introduced", true);
  auto model = make();
  runToEnd(context, model->armNetworkDecision());
  runToEnd(context, model->networkDecision());
  SUCCEED();
}

TEST_F(ModelFixture, ClosingTheWindowReleasesEveryWaiter) {
  auto model = make();
  runToEnd(context, model->armNetworkDecision());
  auto waiting = start(context, model->networkDecision());
  drain(context);
  EXPECT_FALSE(waiting->done());
  runToEnd(context, model->markIntroduced());
  drain(context);
  EXPECT_TRUE(waiting->done());
}

class ScriptedBrowser final : public LocalServiceBrowsing {
 public:
  class Session final : public BrowseSession {
   public:
    explicit Session(ScriptedBrowser* owner) : owner_(owner) {}
    ~Session() override { ++owner_->stopped; }

   private:
    ScriptedBrowser* owner_;
  };
  std::unique_ptr<BrowseSession> browse(std::string serviceType, std::function<void(BrowseEvent)> report) override {
    browsed = serviceType;
    this->report = std::move(report);
    if (immediate) this->report(*immediate);
    return std::make_unique<Session>(this);
  }
  std::optional<BrowseEvent> immediate;
  std::string browsed;
  std::function<void(BrowseEvent)> report;
  int stopped = 0;
};

struct ProbeFixture : ::testing::Test {
  asio::io_context context;
  test::TemporaryFolder home;
  std::shared_ptr<ScriptedBrowser> browser = std::make_shared<ScriptedBrowser>();
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking =
      concurrency::BlockingIOExecutor::make(context.get_executor(), "quorvantel.test-probes", 1);

  SystemMacPermissions probes(std::shared_ptr<LocalServiceBrowsing> browsing) {
    auto homePath = home.path().string();
    return SystemMacPermissions(std::move(browsing), blocking, "_quorvantel._udp",
                                [homePath](std::string_view name) -> std::optional<std::string> {
                                  if (name == "HOME") return homePath;
                                  return std::nullopt;
                                },
                                std::chrono::milliseconds(30));
  }
  MacPermissionStatus probe(SystemMacPermissions& system, MacPermission permission) {
    auto started = start(context, system.status(permission));
    context.restart();
    while (!started->done()) context.run_one_for(std::chrono::seconds(2));
    return started->value();
  }
};

TEST_F(ProbeFixture, BrowseOutcomesMapToStatusesAndStopTheBrowse) {
  const std::vector<std::pair<std::optional<BrowseEvent>, MacPermissionStatus>> cases = {
      {BrowseEvent::found, MacPermissionStatus::granted},
      {BrowseEvent::policyDenied, MacPermissionStatus::denied},
      {BrowseEvent::failed, MacPermissionStatus::unknown},
      {std::nullopt, MacPermissionStatus::unknown},
  };
  for (const auto& [event, expected] : cases) {
    browser->immediate = event;
    browser->stopped = 0;
    auto system = probes(browser);
    EXPECT_EQ(probe(system, MacPermission::localNetwork), expected);
    EXPECT_EQ(browser->browsed, "_quorvantel._udp");
    EXPECT_EQ(browser->stopped, 1);
    // Reports after the outcome change nothing.
    browser->report(BrowseEvent::found);
  }
  auto withoutDaemon = probes(nullptr);
  EXPECT_EQ(probe(withoutDaemon, MacPermission::localNetwork), MacPermissionStatus::unknown);
}

TEST_F(ProbeFixture, AResultFromAnotherThreadWinsOverTheTimer) {
  browser->immediate.reset();
  auto system = SystemMacPermissions(browser, blocking, "_quorvantel._udp", platform::processEnvironment,
                                     std::chrono::seconds(10));
  auto started = start(context, system.status(MacPermission::localNetwork));
  drain(context);
  std::thread reporter([this] { browser->report(BrowseEvent::found); });
  reporter.join();
  context.restart();
  while (!started->done()) context.run_one_for(std::chrono::seconds(2));
  EXPECT_EQ(started->value(), MacPermissionStatus::granted);
}

TEST_F(ProbeFixture, FoldersAreGrantedWhenTheyCanBeListedAndUnknownWhenMissing) {
  std::filesystem::create_directories(home.path() / "Documents");
  std::filesystem::create_directories(home.path() / "Work/Desk");
  std::filesystem::create_directories(home.path() / ".config");
  std::ofstream(home.path() / ".config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                        << "XDG_DESKTOP_DIR=\"$HOME/Work/Desk\"\n";
  auto system = probes(browser);
  EXPECT_EQ(probe(system, MacPermission::documents), MacPermissionStatus::granted);
  EXPECT_EQ(probe(system, MacPermission::desktop), MacPermissionStatus::granted);
  EXPECT_EQ(probe(system, MacPermission::downloads), MacPermissionStatus::unknown) << "no such folder";
  std::ofstream(home.path() / "Downloads") << "a file, not a folder";
  EXPECT_EQ(probe(system, MacPermission::downloads), MacPermissionStatus::unknown);
  EXPECT_EQ(probe(system, MacPermission::fullDiskAccess), MacPermissionStatus::granted);
  EXPECT_TRUE(system.probesWithoutAsking());
  if (::geteuid() != 0) {
    std::filesystem::permissions(home.path() / "Documents", std::filesystem::perms::none);
    EXPECT_EQ(probe(system, MacPermission::documents), MacPermissionStatus::denied);
    std::filesystem::permissions(home.path() / "Documents", std::filesystem::perms::owner_all);
  }
}

TEST(PermissionFolder, NoHomeNoFolder) {
  auto none = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_EQ(permissionFolder(MacPermission::documents, none), std::nullopt);
  EXPECT_EQ(permissionFolder(MacPermission::localNetwork, none), std::nullopt);
  EXPECT_EQ(settingsAnchor(MacPermission::fullDiskAccess), "Privacy_AllFiles");
}

}  // namespace
}  // namespace qv::agent
