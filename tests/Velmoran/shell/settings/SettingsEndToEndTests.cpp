// The settings window's changes as a paired device meets them, over loopback QUIC against the agent as
// composed: shared folders and their rules, the abilities, the location requirement, the device limit,
// renaming and revoking, the journal and the incident feed, closing a terminal, the servers' list, and
// database connections checked and saved against real PostgreSQL and MariaDB servers.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QToolButton>
#include <fstream>
#include <sstream>

#include "SecurityKit/DeviceKeyPair.h"
#include "SecurityKit/TrustStore.h"
#include "Velmoran/shell/settings/AccessJournalSettingsView.h"
#include "Velmoran/shell/settings/ComposedSettings.h"
#include "Velmoran/shell/settings/DatabaseConnectionsSettingsView.h"
#include "Velmoran/shell/settings/DevicesSettingsView.h"
#include "Velmoran/shell/settings/DiagnosticsSettingsView.h"
#include "Velmoran/shell/settings/GeneralSettingsView.h"
#include "Velmoran/shell/settings/RendezvousSettingsView.h"
#include "Velmoran/shell/settings/SecuritySettingsView.h"
#include "Velmoran/shell/settings/SessionsSettingsView.h"
#include "Velmoran/shell/settings/WorkspacesSettingsView.h"
#include "contracts/DatabaseContractsCatalog.h"
#include "contracts/FileContractsNodes.h"
#include "contracts/PreviewContracts.h"
#include "contracts/ServiceErrorPayload.h"
#include "contracts/TerminalContracts.h"
#include "contracts/WorkspaceContracts.h"
#include "support/DeviceSimulator.h"
#include "support/MariaDBServer.h"
#include "support/PostgresServer.h"
#include "WireProtocol/WireCodec.h"

namespace qv::app {
namespace {

using namespace std::chrono_literals;
using wire::MessageType;
using qv::testing::SimulatedDevice;

std::string read(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct SettingsEndToEnd : testing::ComposedSettings {
  qv::testing::SimulatedDevices devices;
  SimulatedDevice phone = SimulatedDevice::fresh("Anna's phone");

  // The agent with `phone` (and any other device given) trusted, started; the devices addressed.
  void startTrusting(std::vector<SimulatedDevice*> others = {}) {
    start([&](AgentComposition& composition) {
      ASSERT_TRUE(composition.trustStore->store(phone.trusted(domain::CapabilitySet::all)));
      for (auto* other : others) ASSERT_TRUE(composition.trustStore->store(other->trusted(domain::CapabilitySet::all)));
    });
    const auto key = (*composition().identity->keyPair())->signingPublicKey();
    for (auto* each : others) {
      each->agentKey = key;
      each->port = port;
    }
    phone.agentKey = key;
    phone.port = port;
  }
  std::vector<contracts::WorkspaceDTO> listed(qv::testing::DeviceSimulator& device) {
    auto answer = devices.await(device.request<contracts::ListWorkspacesResponse>(MessageType::listWorkspaces,
                                                                                  contracts::EmptyRequest{}));
    if (!answer) return {};
    return answer->workspaces;
  }
  // The code a new file's creation is refused with; empty when it was made.
  std::string writeCode(qv::testing::DeviceSimulator& device, const qv::Uuid& workspace, const std::string& path) {
    contracts::CreateNodeRequest request{workspace, path, contracts::FileKindDTO::regular, qv::Uuid::random().text()};
    auto written = devices.await(device.requestFrame(MessageType::createItem, *wire::WireCodec().encode(request)));
    return written ? "" : written.error().code();
  }
  WorkspacesSettingsView* workspaces() { return window->sectionAs<WorkspacesSettingsView>(SettingsTab::workspaces); }
};

TEST_F(SettingsEndToEnd, AFolderSharedHereIsListedOnTheDeviceAndItsRulesRefuseWrites) {
  startTrusting();
  auto device = devices.greeted(phone);
  const auto folder = home.path() / "Project";
  std::filesystem::create_directories(folder / "docs");
  open<WorkspacesSettingsView>(SettingsTab::workspaces);
  desktop->folders.push_back(folder);
  testing::shownButton(workspaces(), "Add a folder\u2026")->click();
  ASSERT_TRUE(shows([&] { return workspaces()->findChild<QWidget*>("workspace:Project") != nullptr; }));
  std::vector<contracts::WorkspaceDTO> shared;
  ASSERT_TRUE(shows([&] {
    shared = listed(*device);
    return shared.size() == 1;
  }));
  EXPECT_EQ(shared[0].displayName, "Project");
  const auto id = shared[0].id;
  EXPECT_EQ(writeCode(*device, id, "a.txt"), "");

  // A read-only rule for docs refuses a write there, and only there.
  desktop->folders.push_back(folder / "docs");
  auto row = [&] { return workspaces()->findChild<QWidget*>("workspace:Project"); };
  testing::shownButton(row(), "Read-only folder\u2026")->click();
  ASSERT_TRUE(shows([&] { return row() && row()->findChild<QWidget*>("protectedNote"); }));
  EXPECT_NE(writeCode(*device, id, "docs/b.txt"), "");
  EXPECT_EQ(writeCode(*device, id, "c.txt"), "");

  // "Write" off: nothing in it can be written.
  row()->findChild<QCheckBox*>("Write")->click();
  ASSERT_TRUE(shows([&] { return row() && !row()->findChild<QCheckBox*>("Write")->isChecked(); }));
  EXPECT_EQ(writeCode(*device, id, "d.txt"), "READ_ONLY_WORKSPACE");
}

TEST_F(SettingsEndToEnd, AbilitiesTheLocationRequirementAndTheDeviceLimitRefuseTheDevice) {
  SimulatedDevice tablet = SimulatedDevice::fresh("Tablet");
  startTrusting({&tablet});
  auto* security = open<SecuritySettingsView>(SettingsTab::security);
  auto* preview = security->abilitySwitch(domain::AgentAbility::previewLocalPorts);
  if (preview->isChecked()) {
    preview->click();
    ASSERT_TRUE(shows([&] { return !preview->isChecked(); }));
  }
  auto device = devices.greeted(phone);
  auto refused = devices.await(device->requestJson(MessageType::openPreviewTunnel, R"({"port":8080,"window":65536})"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "DISABLED_ON_MAC");

  // One device at a time: chosen here, the tablet is refused while the phone works.
  auto* general = open<GeneralSettingsView>(SettingsTab::general);
  auto* limit = general->findChild<QComboBox*>("deviceLimit");
  limit->setCurrentIndex(1);
  limit->activated(1);
  limit->setCurrentIndex(0);
  limit->activated(0);
  ASSERT_TRUE(shows([&] { return model->settings().deviceLimit() == 1; }));
  auto second = devices.connect(tablet);
  ASSERT_TRUE(second) << second.error().text();
  auto busy = devices.await((*second)->hello());
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().code(), "AGENT_BUSY");
  devices.closeAll();

  // The requirement refuses a hello without a place and lets one with it in.
  open<SecuritySettingsView>(SettingsTab::security);
  security->findChild<QCheckBox*>("requiresLocation")->click();
  std::string code;
  ASSERT_TRUE(shows([&] {
    auto placeless = devices.connect(tablet);
    if (!placeless) return false;
    auto hello = devices.await((*placeless)->hello());
    code = hello ? "welcomed" : hello.error().code();
    return code == "LOCATION_REQUIRED";
  })) << code;
  qv::testing::HelloOptions located;
  located.location = domain::DeviceLocation{52.37, 4.89, 12.0, std::nullopt};
  devices.closeAll();
  ASSERT_TRUE(shows([&] {
    auto placed = devices.connect(tablet);
    if (!placed) return false;
    auto hello = devices.await((*placed)->hello(located));
    if (!hello) devices.closeAll();
    return hello.has_value();
  }));
}

TEST_F(SettingsEndToEnd, RenamingStaysHereAndRevokingClosesTheLiveSession) {
  startTrusting();
  auto device = devices.greeted(phone);
  auto* section = open<DevicesSettingsView>(SettingsTab::devices);
  auto row = [&] { return section->findChild<QWidget*>(QString("device:") + qstring(phone.id().rawValue)); };
  ASSERT_TRUE(shows([&] { return row() != nullptr; }));
  testing::shownButton(row(), "Rename")->click();
  section->renameSheet()->nameField()->setText("  Work phone ");
  testing::shownButton(section->renameSheet(), "Save")->click();
  ASSERT_TRUE(shows([&] { return testing::showsLabel(section, "Work phone"); }));
  EXPECT_EQ(composition().trustStore->device(phone.id())->value().localName, "Work phone");
  EXPECT_TRUE(noted("the device is now called \u201CWork phone\u201D"));

  desktop->answers = {true};
  testing::shownButton(row(), "Revoke")->click();
  auto closed = devices.await(device->closedByAgent(30s));
  EXPECT_TRUE(closed) << closed.error().text();
  ASSERT_TRUE(shows([&] { return row() && row()->findChild<QLabel*>("status")->text() == "access revoked"; }));
  auto again = devices.connect(phone);
  EXPECT_TRUE(!again || !devices.await((*again)->hello())) << "a revoked device is not welcomed";
}

TEST_F(SettingsEndToEnd, TheJournalShowsAndExportsTheDevicesRequestsAndTheFeedFollowsLive) {
  startTrusting();
  auto* diagnostics = open<DiagnosticsSettingsView>(SettingsTab::diagnostics);
  ASSERT_TRUE(shows([&] { return await(composition().diagnostics->subscriberCount()) >= 1; }));
  const auto before = diagnostics->feed()->rows().size();
  auto device = devices.greeted(phone);
  // The connection is an incident of its own; it arrives while the section is open.
  ASSERT_TRUE(shows([&] { return diagnostics->feed()->rows().size() > before; }));

  std::filesystem::create_directories(home.path() / "Shelf");
  ASSERT_TRUE(composition().workspaces->add(home.path() / "Shelf", "Shelf", domain::AccessPolicy::readWrite));
  const auto shared = listed(*device);
  ASSERT_EQ(shared.size(), 1u);
  (void)writeCode(*device, shared[0].id, "notes.txt");
  auto* journal = open<AccessJournalSettingsView>(SettingsTab::journal);
  ASSERT_TRUE(shows([&] {
    for (const auto& row : journal->records()->rows())
      if (row.trailing == "Anna's phone" && row.lines.size() > 1 && row.lines[1].text.find("notes.txt") != std::string::npos)
        return true;
    // The journal is read when the section comes on screen.
    window->showTab(SettingsTab::general);
    window->showTab(SettingsTab::journal);
    return false;
  }));
  const auto file = home.path() / "journal.tsv";
  desktop->saves.push_back(file);
  testing::shownButton(journal, "Export\u2026")->click();
  ASSERT_TRUE(shows([&] { return std::filesystem::exists(file); }));
  const auto text = read(file);
  EXPECT_NE(text.find("Anna's phone"), std::string::npos);
  EXPECT_NE(text.find("Shelf \u203A notes.txt"), std::string::npos) << text;
}

TEST_F(SettingsEndToEnd, ClosingATerminalHereEndsItOnTheDeviceWatchingIt) {
  startTrusting();
  std::filesystem::create_directories(home.path() / "Project");
  ASSERT_TRUE(composition().workspaces->add(home.path() / "Project", "Project", domain::AccessPolicy::readWrite));
  auto device = devices.greeted(phone);
  const auto shared = listed(*device);
  ASSERT_EQ(shared.size(), 1u);
  auto opened = devices.await(device->request<contracts::TerminalSessionDTO>(
      MessageType::openTerminal, contracts::OpenSessionRequest{shared[0].id, std::nullopt, {80, 24}}));
  ASSERT_TRUE(opened) << opened.error().text();
  auto stream = devices.await(device->stream(MessageType::attachTerminal,
                                             contracts::AttachSessionRequest{opened->id, std::nullopt, true, true}));
  ASSERT_TRUE(stream) << stream.error().text();

  auto* sessions = open<SessionsSettingsView>(SettingsTab::sessions);
  auto row = [&] { return sessions->findChild<QWidget*>(QString("terminal:") + qstring(opened->id.text())); };
  ASSERT_TRUE(shows([&] { return row() != nullptr; }));
  EXPECT_EQ(row()->findChild<QLabel*>("size")->text(), "80\u00D724");
  EXPECT_EQ(sessions->findChild<QLabel*>("sessionCount")->text(), "1 in all, 1 running");
  testing::shownButton(row(), "Close")->click();
  // Closed, the session shows as closed or leaves the list.
  ASSERT_TRUE(shows([&] { return !row() || row()->findChild<QLabel*>("status")->text() == "closed"; }));
  EXPECT_TRUE(noted("a terminal session was closed from this computer"));
  // The device watching it hears the end.
  bool ended = false;
  for (int items = 0; items < 200 && !ended; ++items) {
    auto next = devices.await((*stream)->next(10s));
    ended = !next || !*next;
  }
  EXPECT_TRUE(ended);
}

TEST_F(SettingsEndToEnd, ServerEditsPersistAndReachTheDevices) {
  startTrusting();
  auto device = devices.greeted(phone);
  auto* servers = open<RendezvousSettingsView>(SettingsTab::servers);
  testing::shownButton(servers, "Add a server\u2026")->click();
  servers->addForm().host->setText("rendezvous.example");
  servers->nameField()->setText("Frankfurt");
  servers->regionField()->setText("DE");
  servers->addForm().add->click();
  ASSERT_TRUE(shows([&] { return !servers->isAdding(); }));
  EXPECT_NE(read(composition().layout.rendezvous()).find("rendezvous.example"), std::string::npos);
  bool heard = false;
  for (int events = 0; events < 10 && !heard; ++events) {
    auto event = devices.await(device->nextEvent(MessageType::rendezvousEndpointsChanged, 10s));
    ASSERT_TRUE(event) << event.error().text();
    const std::string payload(event->payload.data.begin(), event->payload.data.end());
    heard = payload.find("rendezvous.example") != std::string::npos;
  }
  EXPECT_TRUE(heard) << "the device learned the new list";
}

struct DatabaseEndToEnd : SettingsEndToEnd {
  DatabaseConnectionsSettingsView* list() {
    workspaces()->showPart(WorkspacesSettingsView::Part::databases);
    return workspaces()->databases();
  }
  // Fills a new connection's editor and returns it.
  DatabaseConnectionEditor* editor(const std::string& name, int engine, int port, const std::string& user,
                                   const std::string& password) {
    testing::shownButton(list(), "Add a connection\u2026")->click();
    auto* editor = list()->editor();
    editor->field("name")->setText(qstring(name));
    auto* engines = editor->findChild<QComboBox*>("engine");
    engines->setCurrentIndex(engine);
    engines->activated(engine);
    editor->field("port")->setText(QString::number(port));
    editor->field("database")->setText("app");
    editor->field("user")->setText(qstring(user));
    editor->field("password")->setText(qstring(password));
    return editor;
  }
  std::string probed(DatabaseConnectionEditor* editor) {
    testing::shownButton(editor, "Test")->click();
    EXPECT_TRUE(editor->isProbing());
    EXPECT_TRUE(shows([&] { return !editor->isProbing() && editor->findChild<SymbolLabel*>("probeResult"); }, 60s));
    auto* result = editor->findChild<SymbolLabel*>("probeResult");
    return result ? result->text()->text().toStdString() : std::string("(no result)");
  }
};

TEST_F(DatabaseEndToEnd, APostgreSQLAndAMariaDBConnectionAreCheckedSavedAndListedOnTheDevice) {
  std::string whyNot;
  auto postgres = databases::testing::PostgresServer::start(whyNot);
  if (!postgres) GTEST_SKIP() << whyNot;
  auto mariadb = databases::testing::MariaDBServer::start(whyNot);
  if (!mariadb) GTEST_SKIP() << whyNot;
  startTrusting();
  open<WorkspacesSettingsView>(SettingsTab::workspaces);

  // The test servers take passwords over TLS, verified against their own throw-away authority.
  auto verified = [&](DatabaseConnectionEditor* editor, const std::filesystem::path& authority) {
    editor->findChild<QComboBox*>("encryption")->setCurrentIndex(2);
    desktop->files.push_back(authority);
    testing::shownButton(editor, "Root certificate\u2026")->click();
    EXPECT_TRUE(testing::showsLabel(editor, "System roots and a custom root certificate"));
  };
  auto* pg = editor("Shop", 0, postgres->port(), "scram_user", "wrong");
  verified(pg, postgres->authorityFile());
  {
    const auto text = probed(pg);
    EXPECT_TRUE(text.starts_with("Sign-in failed: ")) << text;
  }
  pg->field("password")->setText(qstring(databases::testing::PostgresServer::passwordOf("scram_user")));
  {
    const auto text = probed(pg);
    EXPECT_TRUE(text.starts_with("Connected: PostgreSQL 15")) << text;
  }
  testing::shownButton(pg, "Save")->click();
  ASSERT_TRUE(shows([&] { return list()->findChild<QWidget*>("connection:Shop") != nullptr; }));
  EXPECT_EQ(list()->findChild<QWidget*>("connection:Shop")->findChild<QLabel*>("notEncrypted"), nullptr);

  auto* maria = editor("Ledger", 1, mariadb->port(), "native_user", "wrong");
  verified(maria, mariadb->authorityFile());
  {
    const auto text = probed(maria);
    EXPECT_TRUE(text.starts_with("Sign-in failed: ")) << text;
  }
  maria->field("password")->setText(qstring(databases::testing::MariaDBServer::passwordOf("native_user")));
  {
    const auto text = probed(maria);
    EXPECT_TRUE(text.starts_with("Connected: MySQL ")) << text;
  }
  testing::shownButton(maria, "Save")->click();
  ASSERT_TRUE(shows([&] { return list()->findChild<QWidget*>("connection:Ledger") != nullptr; }));

  auto device = devices.greeted(phone);
  auto connections = devices.await(device->request<contracts::DatabaseConnectionsDTO>(MessageType::listDatabaseConnections,
                                                                                      contracts::EmptyRequest{}));
  ASSERT_TRUE(connections) << connections.error().text();
  std::set<std::string> names;
  for (const auto& each : connections->connections) names.insert(each.name);
  EXPECT_EQ(names, (std::set<std::string>{"Ledger", "Shop"}));
  // Each save was audited.
  std::size_t saved = 0;
  for (const auto& event : composition().auditLog->recentEvents(50))
    if (event.kind == security::SecurityEvent::Kind::databaseConnectionSaved) ++saved;
  EXPECT_EQ(saved, 2u);
}

}  // namespace
}  // namespace qv::app
