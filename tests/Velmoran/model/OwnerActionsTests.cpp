// What the owner changes from a front end: device names, ability switches, start at login, the access
// journal, diagnostics and shared folders, each read back from its owner and noted.
#include <gtest/gtest.h>

#include <future>

#include "Concurrency/TaskHandle.h"
#include "Velmoran/model/ModelFixture.h"

namespace qv::app {
namespace {

using Kind = security::SecurityEvent::Kind;
namespace fs = std::filesystem;

struct OwnerActions : testing::ModelFixture {
  fs::path makeFolder(const std::string& name) {
    auto path = fs::canonical(folder.path()) / name;
    fs::create_directories(path);
    return path;
  }
  const contracts::WorkspaceDTO& onlyWorkspace() {
    EXPECT_EQ(state()->workspaces.size(), 1u);
    return state()->workspaces.at(0);
  }
  domain::WorkspaceID addedWorkspace(const fs::path& path) {
    await(model->addWorkspace(path));
    return domain::WorkspaceID{onlyWorkspace().id};
  }
  std::shared_ptr<testing::RegistryListing> listing = std::make_shared<testing::RegistryListing>(workspaces);
  void SetUp() override {
    ModelFixture::SetUp();
    await(model->setWorkspaceListing(listing));
  }
};

TEST_F(OwnerActions, NamingADeviceReloadsTheListAndNotesTheShownName) {
  auto phone = trustDevice("Anna's phone");
  await(model->setDeviceName(phone.id, "  Work phone \n"));
  ASSERT_EQ(state()->pairedDevices.size(), 1u);
  EXPECT_EQ(state()->pairedDevices[0].localName, "Work phone");
  EXPECT_EQ(notes()[0], "the device is now called \u201CWork phone\u201D");

  // Blank removes the owner's name: the reported one shows again.
  await(model->setDeviceName(phone.id, "   "));
  EXPECT_FALSE(state()->pairedDevices[0].localName);
  EXPECT_EQ(notes()[0], "the device is now called \u201CAnna's phone\u201D");

  // A device no longer in the store changes nothing and is named by its identifier.
  await(model->setDeviceName(domain::DeviceID{"GONE"}, "Old"));
  EXPECT_EQ(notes()[0], "the device is now called \u201CGONE\u201D");

  trustStorage->failSaves = true;
  await(model->setDeviceName(phone.id, "Never"));
  EXPECT_TRUE(notes()[0].starts_with("the new name was not saved: ")) << notes()[0];
  EXPECT_FALSE(state()->pairedDevices[0].localName);
}

TEST_F(OwnerActions, AbilitySwitchesAreAuditedOnlyWhenTheyChange) {
  await(model->setAbility(domain::AgentAbility::enterSecrets, false));
  EXPECT_TRUE(auditStorage->all().empty());

  await(model->setAbility(domain::AgentAbility::enterSecrets, true));
  await(model->setAbility(domain::AgentAbility::enterSecrets, false));
  EXPECT_FALSE(state()->permissions.allows(domain::AgentAbility::enterSecrets));
  const auto& events = state()->securityEvents;
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].kind, Kind::abilityDisabled);
  EXPECT_EQ(events[1].ability, "enterSecrets");
  EXPECT_EQ(settings->boolean("permissions.enterSecrets"), false);
  EXPECT_TRUE(state()->recentEvents.empty());
}

TEST_F(OwnerActions, StartAtLoginNotesTheStateTheSystemEndsIn) {
  await(model->setStartAtLogin(true));
  EXPECT_EQ(state()->startAtLogin.state, StartAtLoginState::enabled);
  EXPECT_EQ(notes()[0], "start at login is on");
  await(model->setStartAtLogin(true));
  EXPECT_EQ(autostart->requests, std::vector<bool>{true});
  EXPECT_EQ(notes()[0], "start at login is on");

  autostart->state = agent::AutostartStateCase::requiresApproval{};
  await(model->setStartAtLogin(true));
  EXPECT_EQ(state()->startAtLogin.state, StartAtLoginState::requiresApproval);
  EXPECT_EQ(notes()[0], "start at login is off");

  autostart->state = agent::AutostartStateCase::enabled{};
  autostart->failure = agent::AutostartFailure{"remove", EACCES};
  await(model->setStartAtLogin(false));
  EXPECT_EQ(state()->startAtLogin.state, StartAtLoginState::enabled);
  EXPECT_TRUE(notes()[0].starts_with("start at login could not be changed: ")) << notes()[0];

  autostart->state = agent::AutostartStateCase::unavailable{"no autostart folder"};
  await(model->refreshAutostart());
  EXPECT_EQ(state()->startAtLogin.summary, "unavailable \u2014 no autostart folder");
}

TEST_F(OwnerActions, TheJournalFilterReloadsOnlyWhenItChangesAndTheExportIgnoresItsLimit) {
  for (int index = 0; index < 3; ++index) {
    clock->advance(std::chrono::minutes(2));
    await(accessJournal->record(wire::MessageType{0x0301}, domain::DeviceID{"PHONE"}, agent::AccessOutcomeCase::succeeded{},
                                agent::AccessSubject{.path = "file" + std::to_string(index)},
                                agent::AccessProvenance::observed, std::nullopt));
  }
  agent::AccessQuery small = state()->accessFilter;
  await(model->setAccessFilter(small));
  EXPECT_TRUE(state()->accessRecords.empty());

  small.limit = 2;
  await(model->setAccessFilter(small));
  EXPECT_EQ(state()->accessRecords.size(), 2u);
  auto exported = await(model->accessJournalExport());
  EXPECT_EQ(std::count(exported.begin(), exported.end(), '\n'), 3);
  EXPECT_EQ(state()->accessFilter.limit, 2);

  await(model->setAccessJournalEnabled(false));
  EXPECT_EQ(settings->boolean(SettingKey::accessJournalEnabled), false);
  EXPECT_FALSE(await(accessJournal->isEnabled()));
  EXPECT_EQ(state()->accessRecords.front().operation, agent::JournalMessageType::journalTurnedOff);
}

TEST_F(OwnerActions, DiagnosticsKeepTheNewestFiveHundredAndNameTodaysFile) {
  std::vector<diagnostics::DiagnosticEvent> loaded;
  for (int index = 0; index < 500; ++index) {
    loaded.push_back(diagnostics::DiagnosticEvent::make(diagnostics::DiagnosticEvent::Level::warning,
                                                        diagnostics::DiagnosticEvent::Area::storage,
                                                        "stored " + std::to_string(index), {}, *clock));
  }
  await(model->setDiagnosticEvents(loaded));
  auto follow = [model = model](concurrency::CancelToken token) -> concurrency::Async<void> {
    co_await model->followDiagnostics(token);
  };
  auto following = concurrency::spawn(background.executor(), std::move(follow));
  ASSERT_TRUE(eventually([&] { return await(diagnosticLog->subscriberCount()) == 1; }));
  await(diagnosticLog->record(diagnostics::DiagnosticEvent::Level::failure, diagnostics::DiagnosticEvent::Area::connection,
                              "the newest"));
  ASSERT_TRUE(eventually([&] { return state()->diagnosticEvents.front().title == "the newest"; }));
  EXPECT_EQ(state()->diagnosticEvents.size(), 500u);
  EXPECT_EQ(state()->diagnosticEvents.back().title, "stored 498");
  following.cancel();
  await(following.join());

  await(model->setDiagnosticsDetailed(true));
  await(model->setDiagnosticsDetailed(true));
  EXPECT_TRUE(await(diagnosticLog->isDetailed()));
  EXPECT_TRUE(state()->settings.diagnosticsDetailed);

  clock->set(timestampFromMicroseconds(1'741'348'800'000'000));  // 7 March 2025, noon UTC
  EXPECT_EQ(model->diagnosticsLogPath(), folder.path() / "diagnostics" / "2025-03-07.log");
}

TEST_F(OwnerActions, AddingAWorkspaceNotesItsNameAndListsItWritableWithExports) {
  addedWorkspace(makeFolder("Project"));
  EXPECT_EQ(onlyWorkspace().displayName, "Project");
  EXPECT_TRUE(onlyWorkspace().isWritable);
  EXPECT_TRUE(onlyWorkspace().effectiveAllowsExport());
  EXPECT_EQ(notes()[0], "the workspace \u201CProject\u201D was added");
  auto names = await(model->workspaceNames());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names.begin()->second, "Project");
  EXPECT_EQ(names.begin()->first.find_first_of("abcdef"), std::string::npos);

  await(model->addWorkspace(folder.path() / "missing"));
  EXPECT_TRUE(notes()[0].starts_with("the folder could not be added: ")) << notes()[0];
  EXPECT_EQ(state()->workspaces.size(), 1u);
}

TEST_F(OwnerActions, AccessRulesInsideOutsideAndAtTheRoot) {
  auto root = makeFolder("Project");
  makeFolder("Project/docs");
  makeFolder("Elsewhere");
  fs::create_symlink(folder.path() / "Elsewhere", root / "escape");
  auto id = addedWorkspace(root);

  await(model->addAccessRule(root / "docs", id, false));
  EXPECT_EQ(notes()[0], "rule \u201Cdocs\u201D: read only");
  await(model->addAccessRule(root / "docs", id, true));
  EXPECT_EQ(notes()[0], "rule \u201Cdocs\u201D: writing allowed");
  ASSERT_TRUE(onlyWorkspace().accessRules);
  EXPECT_EQ(*onlyWorkspace().accessRules, (std::vector<contracts::AccessRuleDTO>{{{"docs"}, true}}));

  const int listed = listing->listings;
  await(model->addAccessRule(root / "escape", id, false));
  await(model->addAccessRule(folder.path() / "Elsewhere", id, false));
  EXPECT_EQ(notes()[0], "the folder is outside the workspace: the rule was not added");
  EXPECT_EQ(notes()[1], "the folder is outside the workspace: the rule was not added");
  EXPECT_EQ(listing->listings, listed);

  await(model->addAccessRule(root, id, false));
  EXPECT_EQ(notes()[0], "the workspace is read-only");
  EXPECT_FALSE(onlyWorkspace().isWritable);
  EXPECT_EQ(onlyWorkspace().accessRules->size(), 1u);

  await(model->removeAccessRule({"nothing", "here"}, id));
  EXPECT_EQ(notes()[0], "the rule \u201Cnothing/here\u201D was removed");
  await(model->removeAccessRule({"docs"}, id));
  EXPECT_FALSE(onlyWorkspace().accessRules);

  await(model->addAccessRule(root / "docs", domain::WorkspaceID{qv::Uuid::random()}, true));
  EXPECT_TRUE(notes()[0].starts_with("the rule could not be added: ")) << notes()[0];
}

TEST_F(OwnerActions, ExportAndModeSwitchesAreNotedAndFailuresLeaveTheListAlone) {
  auto id = addedWorkspace(makeFolder("Project"));
  await(model->setWorkspaceAllowsExport(false, id));
  EXPECT_EQ(notes()[0], "files of the workspace do not leave this computer");
  EXPECT_FALSE(onlyWorkspace().effectiveAllowsExport());
  await(model->setWorkspaceWritable(true, id));
  EXPECT_EQ(notes()[0], "writing to the workspace is allowed");

  const int listed = listing->listings;
  domain::WorkspaceID unknown{qv::Uuid::random()};
  await(model->setWorkspaceAllowsExport(true, unknown));
  EXPECT_TRUE(notes()[0].starts_with("the permission to take files out could not be changed: ")) << notes()[0];
  await(model->setWorkspaceWritable(false, unknown));
  EXPECT_TRUE(notes()[0].starts_with("the access mode could not be changed: ")) << notes()[0];
  EXPECT_EQ(listing->listings, listed);
}

TEST_F(OwnerActions, RemovingAWorkspaceEndsItsTerminalsAndAISessionsAndRefreshesTheCountersFirst) {
  auto id = addedWorkspace(makeFolder("Project"));
  terminals->live = 2;
  await(model->refreshCounters());
  EXPECT_EQ(state()->activeSessions, 2);
  std::vector<std::int64_t> sessionsAtNote;
  auto subscription = model->subscribe([&](std::shared_ptr<const AgentSnapshot> snapshot) {
    if (!snapshot->recentEvents.empty() && snapshot->recentEvents[0].ends_with("the workspace was removed")) {
      sessionsAtNote.push_back(snapshot->activeSessions);
    }
  });
  await(model->removeWorkspace(id));
  EXPECT_TRUE(state()->workspaces.empty());
  EXPECT_EQ(sessionsAtNote, std::vector<std::int64_t>{0});
  {
    std::lock_guard lock(terminals->mutex);
    EXPECT_EQ(terminals->closedIn, std::vector<domain::WorkspaceID>{id});
  }
  std::lock_guard lock(aiSessions->mutex);
  EXPECT_EQ(aiSessions->stoppedIn, std::vector<domain::WorkspaceID>{id});
}

TEST_F(OwnerActions, BeforeTheStartChangesAreStoredButTheListStays) {
  auto fresh = AgentModel::make(background.executor(), services());
  await(fresh->addWorkspace(makeFolder("Project")));
  EXPECT_TRUE(fresh->snapshot()->workspaces.empty());
  EXPECT_EQ(workspaces->workspaces().size(), 1u);
}

TEST_F(OwnerActions, AFrontEndStartsActionsAndReceivesSnapshots) {
  auto front = model->frontEnd();
  std::mutex mutex;
  std::vector<std::shared_ptr<const AgentSnapshot>> seen;
  auto subscription = front->subscribe([&](std::shared_ptr<const AgentSnapshot> snapshot) {
    std::lock_guard lock(mutex);
    seen.push_back(std::move(snapshot));
  });
  front->setDeviceLimit(9);
  EXPECT_EQ(settings->integer(SettingKey::deviceLimit), 5);  // stored before the call returns
  ASSERT_TRUE(eventually([&] { return await(acceptor->deviceLimit()) == 5; }));

  front->setRequiresDeviceLocation(true);
  front->setRequiresDeviceLocation(true);
  EXPECT_EQ(settings->boolean(SettingKey::requiresDeviceLocation), true);
  ASSERT_TRUE(eventually([&] { return state()->securityEvents.size() == 1; }));

  std::promise<std::string> exported;
  front->exportAccessJournal([&](std::string text) { exported.set_value(std::move(text)); });
  EXPECT_EQ(exported.get_future().get(), std::string(AccessJournalExport::header));

  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return !seen.empty() && seen.back()->settings.deviceLimit == 5;
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen.front()->settings.deviceLimit, 1);
}

TEST_F(OwnerActions, AnInvitationAttemptReportsItsEndWhetherSkippedOrMade) {
  auto front = model->frontEnd();
  std::promise<bool> skipped;
  front->createInvitationThen([&] { skipped.set_value(state()->pairing.invitationCode.has_value()); });
  EXPECT_FALSE(skipped.get_future().get()) << "not ready: nothing made, the end reported all the same";

  await(model->setStatus(AgentStatusCase::ready{4242}));
  std::promise<bool> made;
  front->createInvitationThen([&] { made.set_value(state()->pairing.invitationCode.has_value()); });
  EXPECT_TRUE(made.get_future().get()) << "reported once the code is out";
}

}  // namespace
}  // namespace qv::app

namespace qv::app {
namespace {

class FakeHostPermissions final : public agent::MacPermissionSystem {
 public:
  concurrency::Async<agent::MacPermissionStatus> status(agent::MacPermission permission) override {
    std::lock_guard lock(mutex);
    co_return answers.contains(permission) ? answers[permission] : agent::MacPermissionStatus::denied;
  }
  concurrency::Async<void> request(agent::MacPermission permission) override {
    std::lock_guard lock(mutex);
    requested.push_back(permission);
    answers[permission] = agent::MacPermissionStatus::granted;
    co_return;
  }
  concurrency::Async<void> openSettings(agent::MacPermission permission) override {
    std::lock_guard lock(mutex);
    opened.push_back(permission);
    co_return;
  }
  std::mutex mutex;
  std::map<agent::MacPermission, agent::MacPermissionStatus> answers;
  std::vector<agent::MacPermission> requested;
  std::vector<agent::MacPermission> opened;
};

struct HostPermissions : testing::ModelFixture {
  std::shared_ptr<FakeHostPermissions> system = std::make_shared<FakeHostPermissions>();
  void SetUp() override {
    auto parts = services();
    parts.hostPermissions = agent::MacPermissionsModel::make(
        background.executor(), system, std::make_shared<agent::DefaultsPermissionMemory>(settings), false);
    model = AgentModel::make(background.executor(), parts);
  }
  HostPermissionStatus statusOf(HostPermission permission) {
    for (const auto& [shown, status] : state()->hostPermissions.statuses) {
      if (shown == permission) return status;
    }
    ADD_FAILURE() << "not listed";
    return HostPermissionStatus::unknown;
  }
};

TEST_F(HostPermissions, ProbesRequestsAndTheIntroductionReachTheSnapshot) {
  await(model->refreshHostPermissions());
  const std::vector<std::pair<HostPermission, HostPermissionStatus>> first = {
      {HostPermission::localNetwork, HostPermissionStatus::notAsked},
      {HostPermission::documents, HostPermissionStatus::notAsked},
      {HostPermission::desktop, HostPermissionStatus::notAsked},
      {HostPermission::downloads, HostPermissionStatus::notAsked},
      {HostPermission::fullDiskAccess, HostPermissionStatus::denied},
  };
  EXPECT_EQ(state()->hostPermissions.statuses, first);
  EXPECT_TRUE(state()->hostPermissions.needsIntroduction);

  await(model->requestHostPermission(HostPermission::downloads));
  await(model->openHostPermissionSettings(HostPermission::desktop));
  EXPECT_EQ(statusOf(HostPermission::downloads), HostPermissionStatus::granted);
  EXPECT_FALSE(state()->hostPermissions.requesting);
  {
    std::lock_guard lock(system->mutex);
    EXPECT_EQ(system->requested, std::vector<agent::MacPermission>{agent::MacPermission::downloads});
    EXPECT_EQ(system->opened, std::vector<agent::MacPermission>{agent::MacPermission::desktop});
  }

  await(model->finishPermissionsIntroduction());
  EXPECT_FALSE(state()->hostPermissions.needsIntroduction);
  EXPECT_EQ(settings->boolean("permissions.introduced"), true);
}

}  // namespace
}  // namespace qv::app
