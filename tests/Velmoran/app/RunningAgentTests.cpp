// The agent as it runs, in this process, reached by a device over loopback QUIC: admission, the
// handshake and a request, revocation from the owner's side, the refusals and the stop.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "SecurityKit/Crypto.h"
#include "SecurityKit/DeviceKeyPair.h"
#include "TransportKit/NetworkLink.h"
#include "TransportKit/quic/QuicListener.h"
#include "Velmoran/app/AgentRuntime.h"
#include "TestComposition.h"
#include "WireProtocol/ControlEvents.h"
#include "WireProtocol/LatencyEcho.h"
#include "WireProtocol/WireCodec.h"
#include "contracts/DatabaseExportContracts.h"
#include "contracts/FileContracts.h"
#include "contracts/FileContractsContent.h"
#include "contracts/GitDiffContracts.h"
#include "contracts/GitRepositoryContracts.h"
#include "contracts/NotificationPayload.h"
#include "contracts/SearchContracts.h"
#include "contracts/ServiceErrorPayload.h"
#include "contracts/TerminalContracts.h"
#include "contracts/TransferContracts.h"
#include "contracts/UploadEnvelope.h"
#include "contracts/WorkspaceContracts.h"
#include "support/DeviceSimulator.h"
#include "support/QuicLoopback.h"
#include "support/TemporaryFolder.h"
#include "support/TestCertificates.h"

namespace qv::app {
namespace {

using namespace std::chrono_literals;
using wire::Frame;
using wire::MessageKind;
using wire::MessageType;

// Waits until the model's snapshot satisfies `condition`.
bool eventually(const AgentModel& model, const std::function<bool(const AgentSnapshot&)>& condition,
                std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition(*model.snapshot())) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

bool hasNote(const AgentSnapshot& snapshot, const std::string& text) {
  return std::any_of(snapshot.recentEvents.begin(), snapshot.recentEvents.end(),
                     [&text](const std::string& line) { return line.ends_with("  " + text); });
}

std::string helloText() {
  return R"({"supportedVersions":[{"major":1,"minor":85}],"device":{"deviceID":"D","kind":"iPhone","displayName":"P",)"
         R"("appVersion":"2"},"requestedCapabilities":[],)"
         R"("limits":{"maxPayloadLength":4194304,"streamWindowSize":64,"idleTimeoutSeconds":90}})";
}

// A phone with its own certificate, talking to the agent on one control channel.
struct Phone {
  testing::TestIdentity identity;
  std::shared_ptr<transport::NetworkLink> link;
  std::shared_ptr<transport::Channel> control;

  security::TrustedDevice record(domain::CapabilitySet rights = domain::CapabilitySet::all) const {
    security::TrustedDevice device;
    device.signingPublicKey = identity.publicKey;
    device.agreementPublicKey = identity.publicKey;
    device.id = security::deviceID(identity.publicKey.span());
    device.displayName = "Phone";
    device.capabilities = rights;
    return device;
  }
};

struct RunningAgent : ::testing::Test {
  test::TemporaryFolder home;
  testing::BackgroundContext background{4};
  std::shared_ptr<AgentModel> model;
  std::shared_ptr<AgentRuntime> runtime;
  std::uint16_t port = 0;

  std::map<std::string, std::string> environment{{"HOME", home.path().string()},
                                                 {"XDG_DATA_HOME", (home.path() / "data").string()},
                                                 {"XDG_CONFIG_HOME", (home.path() / "config").string()}};

  // The shells the agent starts inherit this process's environment: they read the test's home, never
  // the start files of whoever runs the tests (a shell ended while those still run can leave their
  // locks behind).
  void SetUp() override {
    if (const char* own = std::getenv("HOME")) ownHome = own;
    ::setenv("HOME", home.path().c_str(), 1);
  }
  std::optional<std::string> ownHome;

  AgentComposition compose() { return composeForTest(background.executor(), environment); }
  void start(AgentComposition composition) {
    model = AgentModel::make(background.executor(), composition.modelServices());
    runtime = AgentRuntime::make(background.executor(), std::move(composition), model);
    background.await(runtime->start());
    // Held: a later snapshot replaces this one while its status is read.
    const auto started = model->snapshot();
    auto* ready = readyStatus(started->status);
    ASSERT_TRUE(ready) << model->snapshot()->statusTitle();
    port = ready->port;
  }
  bool noted(const std::string& text) {
    return eventually(*model, [&text](const AgentSnapshot& snapshot) { return hasNote(snapshot, text); });
  }
  // Stops the agent and waits until its disk work has settled, so nothing of it outlives the test.
  void stopAgent() {
    background.await(runtime->stop());
    auto work = parts().storageWork;
    for (int calm = 0, rounds = 0; calm < 3 && rounds < 300; ++rounds) {
      const bool idle = background.await(work->runningCount()) == 0 && background.await(work->waitingCount()) == 0;
      calm = idle ? calm + 1 : 0;
      std::this_thread::sleep_for(10ms);
    }
    runtime.reset();
    model.reset();
  }
  void TearDown() override {
    if (runtime) stopAgent();
    // Later tests of this program get their own home back.
    if (ownHome) {
      ::setenv("HOME", ownHome->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  const AgentComposition& parts() { return runtime->composition(); }

  qv::Bytes agentKey() { return (*parts().identity->keyPair())->signingPublicKey(); }

  // A simulated phone already paired with every capability.
  auto trustedPhone(const AgentComposition& composition) {
    auto identity = testing::SimulatedDevice::fresh("Phone");
    security::TrustedDevice record;
    record.id = identity.id();
    record.displayName = identity.displayName;
    record.signingPublicKey = identity.keys->signingPublicKey();
    record.agreementPublicKey = identity.keys->agreementPublicKey();
    record.capabilities = domain::CapabilitySet::all;
    EXPECT_TRUE(composition.trustStore->store(record));
    return identity;
  }

  Phone phone(const std::string& name) { return Phone{testing::makeTestIdentity(testing::TestKeyKind::p256, name), {}, {}}; }

  // True when the link came up (the listener let the handshake through).
  bool connect(Phone& phone) {
    transport::quic::ClientConfig config;
    config.identity = phone.identity.identity;
    config.pinnedAgentKey = agentKey();
    auto connection = transport::quic::makeClientConnection(background.executor(), "127.0.0.1", port, config);
    phone.link = transport::NetworkLink::make(background.executor(), connection, domain::DeviceID("agent"), {}, true,
                                              domain::NetworkPath::localNetwork, transport::SendPriorities::standard());
    if (!background.await(phone.link->start(transport::NetworkLink::connectDeadline))) return false;
    // A refused link may already be closed again, and the channel with it.
    auto control = background.await(phone.link->openChannel(transport::ChannelPurpose::control));
    if (control) phone.control = *control;
    return true;
  }
  void send(Phone& phone, Frame frame) {
    ASSERT_TRUE(phone.control) << "no control channel";
    ASSERT_TRUE(background.await(phone.control->send(std::move(frame))));
  }
  std::optional<Frame> receive(Phone& phone) {
    if (!phone.control) return std::nullopt;
    auto next = background.await(phone.control->inbound().next());
    if (!next || !*next) return std::nullopt;
    return std::move(**next);
  }
  // The agent started with `phone` trusted and a "Project" workspace, and the phone greeted.
  void startServingProject(Phone& phone, std::optional<domain::WorkspaceID>& workspace) {
    auto composition = compose();
    ASSERT_TRUE(composition.trustStore->store(phone.record()));
    std::filesystem::create_directories(home.path() / "project");
    auto added = composition.workspaces->add(home.path() / "project", "Project", domain::AccessPolicy::readWrite);
    ASSERT_TRUE(added.has_value());
    workspace = added->id;
    start(std::move(composition));
    ASSERT_TRUE(connect(phone));
    greet(phone);
  }
  void greet(Phone& phone) {
    send(phone, Frame::make(MessageKind::request, wire::FrameFlags(), 1, MessageType::hello, qv::Bytes::fromText(helloText())));
    auto welcome = receive(phone);
    ASSERT_TRUE(welcome);
    ASSERT_EQ(welcome->header.messageType, MessageType::welcome.rawValue);
    auto endpoints = receive(phone);
    ASSERT_TRUE(endpoints);
    ASSERT_EQ(endpoints->header.messageType, MessageType::rendezvousEndpointsChanged.rawValue);
  }
};

TEST_F(RunningAgent, APairedDeviceIsGreetedAndServedAndRevokingItEndsItsSessionAndItsAccess) {
  auto composition = compose();
  Phone device = phone("phone");
  ASSERT_TRUE(composition.trustStore->store(device.record()));
  start(std::move(composition));

  ASSERT_TRUE(connect(device));
  greet(device);
  wire::WireCodec codec;
  send(device, *codec.jsonFrame(MessageKind::request, 2, MessageType::latencyEcho, wire::LatencyEchoPayload{7}));
  auto echo = receive(device);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->header.requestID, 2u);
  EXPECT_EQ(codec.decode<wire::LatencyEchoPayload>(echo->payload.span())->sequence, 7);
  EXPECT_TRUE(eventually(*model, [](const AgentSnapshot& now) { return now.activeSessions == 1 && now.connectedClients == 1; }));
  EXPECT_TRUE(noted("a client connected from 127.0.0.1"));

  const auto id = device.record().id;
  background.await(model->revoke(id, false));
  auto farewell = receive(device);
  ASSERT_TRUE(farewell);
  EXPECT_EQ(farewell->header.messageType, MessageType::accessRevoked.rawValue);
  EXPECT_EQ(codec.decode<wire::AccessRevokedEvent>(farewell->payload.span())->code, "ACCESS_REVOKED");
  EXPECT_FALSE(receive(device)) << "the session is closed";
  EXPECT_TRUE(eventually(*model, [](const AgentSnapshot& now) { return now.activeSessions == 0; }));
  EXPECT_TRUE(noted("access for the device " + id.rawValue + " was revoked"));

  Phone again{device.identity, {}, {}};
  EXPECT_FALSE(connect(again)) << "the listener no longer lets the revoked key through";
}

TEST_F(RunningAgent, ASilentConnectionIsClosedByItsRevocationAndAPairingConnectionByItsWindow) {
  auto composition = compose();
  Phone device = phone("phone");
  ASSERT_TRUE(composition.trustStore->store(device.record()));
  start(std::move(composition));
  // Admitted with a channel the agent has not heard of: nothing was ever sent on it.
  ASSERT_TRUE(connect(device));
  EXPECT_TRUE(noted("a client connected from 127.0.0.1"));
  background.await(model->revoke(device.record().id, false));
  EXPECT_FALSE(receive(device)) << "the revoked device's connection stayed open";

  background.await(model->createInvitation());
  Phone newcomer = phone("newcomer");
  ASSERT_TRUE(connect(newcomer));
  EXPECT_TRUE(noted("a connection for pairing from 127.0.0.1"));
  background.await(model->endPairing());
  EXPECT_FALSE(receive(newcomer)) << "the pairing connection outlived its window";
}

TEST_F(RunningAgent, TerminalRequestsAreServedAndAnEndedShellIsJournalled) {
  Phone device = phone("phone");
  std::optional<domain::WorkspaceID> workspace;
  startServingProject(device, workspace);
  ASSERT_TRUE(workspace);

  wire::WireCodec codec;
  send(device, *codec.jsonFrame(MessageKind::request, 2, MessageType::openTerminal,
                                contracts::OpenSessionRequest{workspace->rawValue, std::nullopt, {80, 24}}));
  // Delivery probes and announcements may come before the answer.
  std::optional<Frame> opened;
  for (int frames = 0; frames < 20 && !opened; ++frames) {
    auto frame = receive(device);
    ASSERT_TRUE(frame);
    if (frame->header.requestID == 2u) opened = frame;
  }
  ASSERT_TRUE(opened);
  ASSERT_EQ(opened->header.kind, MessageKind::response);
  auto session = codec.decode<contracts::TerminalSessionDTO>(opened->payload.span());
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->title, "Project");
  EXPECT_EQ(background.await(model->services().terminals->liveCount()), 1);

  // The shell ends by itself: the recorder journals it with the session's title.
  auto pty = background.await(parts().terminals->lookup(domain::TerminalSessionID{session->id}));
  ASSERT_TRUE(pty.has_value());
  background.await((*pty)->write(qv::Bytes::fromText("exit 0\n")));
  bool journalled = false;
  for (int attempt = 0; attempt < 1000 && !journalled; ++attempt) {
    auto entries = background.await(parts().activityJournal->entries(std::nullopt, std::nullopt, 50));
    journalled = std::ranges::any_of(entries, [](const auto& entry) {
      return entry.event == wire::AgentJournalEvent::sessionEnded && entry.subject == "Project";
    });
    if (!journalled) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(journalled);

  // With no session holder to take them, the stop ends the sessions still open.
  auto terminals = parts().terminals;
  auto left = background.await(terminals->open(*workspace, std::nullopt, {80, 24}));
  ASSERT_TRUE(left.has_value());
  stopAgent();
  EXPECT_EQ(background.await(terminals->count()), 0);
}

TEST_F(RunningAgent, APairedDeviceBrowsesSearchesAndDownloadsAWorkspaceFile) {
  auto composition = compose();
  auto identity = trustedPhone(composition);
  const auto folder = home.path() / "project";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "notes.txt") << "shared notes";
  auto workspace = composition.workspaces->add(folder, "Project", domain::AccessPolicy::readWrite);
  ASSERT_TRUE(workspace);
  start(std::move(composition));
  identity.agentKey = agentKey();
  identity.port = port;

  testing::SimulatedDevices devices;
  auto device = devices.greeted(identity);
  auto page = devices.await(device->request<contracts::DirectoryPageDTO>(
      MessageType::listDirectory, contracts::ListDirectoryRequest{workspace->id.rawValue, "", std::nullopt, 50}));
  ASSERT_TRUE(page) << page.error().text();
  ASSERT_EQ(page->entries.size(), 1u);
  EXPECT_EQ(page->entries[0].name, "notes.txt");
  auto read = devices.await(device->request<contracts::FileContentDTO>(
      MessageType::readFile, contracts::ReadFileRequest{workspace->id.rawValue, "notes.txt", 1000}));
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->text, "shared notes");

  contracts::SearchRequest search;
  search.workspace = workspace->id.rawValue;
  search.query = "notes";
  search.scope = contracts::SearchScopeDTO::contents;
  search.limit = 10;
  auto results = devices.await(device->stream(MessageType::search, search));
  ASSERT_TRUE(results) << results.error().text();
  std::vector<std::vector<std::string>> matched;
  for (;;) {
    auto item = devices.await((*results)->nextItem<contracts::SearchProgressDTO>());
    ASSERT_TRUE(item) << item.error().text();
    if (!*item) break;
    if ((**item).kind == contracts::SearchProgressDTO::Kind::match) matched.push_back((**item).match->pathComponents);
  }
  EXPECT_EQ(matched, (std::vector<std::vector<std::string>>{{"notes.txt"}}));

  const contracts::BeginDownloadRequest begin{workspace->id.rawValue, "notes.txt", std::nullopt, std::nullopt};
  auto opened = devices.await(device->request<contracts::DownloadStartDTO>(MessageType::startDownload, begin));
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(opened->size, 12);
  const contracts::TransferChunksRequest asked{opened->transfer, 0, 1, std::nullopt};
  auto chunks = devices.await(device->stream(MessageType::transferChunk, asked));
  ASSERT_TRUE(chunks);
  auto chunk = devices.await((*chunks)->next());
  ASSERT_TRUE(chunk && *chunk) << (chunk ? std::string("ended") : chunk.error().text());
  auto decoded = contracts::TransferChunkDTO::decode((*chunk)->payload.span());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->bytes, qv::Bytes::fromText("shared notes"));
  devices.closeAll();
}

TEST_F(RunningAgent, APairedDeviceQueriesEditsAndDownloadsAnExportOfAWorkspaceDatabase) {
  auto composition = compose();
  auto identity = trustedPhone(composition);
  const auto folder = home.path() / "shop";
  std::filesystem::create_directories(folder);
  const auto file = folder / "shop.db";
  const std::string create = "sqlite3 '" + file.string() +
                             "' \"CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT);"
                             " INSERT INTO items(name) VALUES ('pen'), ('ink');\"";
  ASSERT_EQ(std::system(create.c_str()), 0);
  auto workspace = composition.workspaces->add(folder, "Shop", domain::AccessPolicy::readWrite);
  ASSERT_TRUE(workspace);
  ASSERT_TRUE(composition.workspaces->setAllowsExport(true, workspace->id));
  start(std::move(composition));
  identity.agentKey = agentKey();
  identity.port = port;

  testing::SimulatedDevices devices;
  auto device = devices.greeted(identity);
  const std::string source =
      R"({"file":{"workspace":")" + workspace->id.rawValue.text() + R"(","path":["shop.db"]}})";
  auto listed = devices.await(device->requestJson(MessageType::listDatabases, "{}"));
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_NE(listed->find("shop.db"), std::string::npos);
  auto edited = devices.await(device->requestJson(
      MessageType::editDatabaseValue,
      R"({"source":)" + source + R"(,"table":"items","key":{"rowid":1},"column":"name",)" +
          R"("previous":{"kind":"text","text":"pen"},"value":{"kind":"text","text":"quill"},)" +
          R"("idempotencyKey":")" + qv::Uuid::random().text() + R"("})"));
  ASSERT_TRUE(edited) << edited.error().text();
  auto refused = devices.await(device->requestJson(
      MessageType::runDatabaseQuery, R"({"source":)" + source + R"(,"sql":"DELETE FROM items","limit":10})"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "QUERY_REJECTED");

  auto exported = devices.await(device->requestJson(
      MessageType::exportDatabaseQuery,
      R"({"source":)" + source + R"(,"sql":"SELECT name FROM items ORDER BY id","destination":"device"})"));
  ASSERT_TRUE(exported) << exported.error().text();
  auto answer = wire::WireCodec().decode<contracts::DatabaseExportResponse>(qv::Bytes::fromText(*exported).span());
  ASSERT_TRUE(answer && answer->download);
  const std::string csv = "\xEF\xBB\xBFname\r\nquill\r\nink\r\n";
  EXPECT_EQ(answer->download->size, static_cast<std::int64_t>(csv.size()));
  const contracts::TransferChunksRequest asked{answer->download->transfer, 0, 1, std::nullopt};
  auto chunks = devices.await(device->stream(MessageType::transferChunk, asked));
  ASSERT_TRUE(chunks);
  auto chunk = devices.await((*chunks)->next());
  ASSERT_TRUE(chunk && *chunk) << (chunk ? std::string("ended") : chunk.error().text());
  auto decoded = contracts::TransferChunkDTO::decode((*chunk)->payload.span());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(security::crypto::sha256(decoded->bytes.span()), security::crypto::sha256(security::crypto::viewOf(csv)));
  EXPECT_EQ(answer->download->checksum, security::crypto::sha256(security::crypto::viewOf(csv)));
  devices.closeAll();
}

TEST_F(RunningAgent, TheGitFoundIsShownAndAPairedDeviceReadsARepositorysStatusAndDiff) {
  auto composition = compose();
  auto identity = trustedPhone(composition);
  const auto folder = home.path() / "repository";
  std::filesystem::create_directories(folder);
  const std::string script = "cd '" + folder.string() +
                             "' && git init -q -b main && printf 'one\\n' > a.txt && git add a.txt && "
                             "git -c user.name=A -c user.email=a@example.org commit -qm first && printf 'two\\n' >> a.txt";
  ASSERT_EQ(std::system(script.c_str()), 0);
  auto workspace = composition.workspaces->add(folder, "Repository", domain::AccessPolicy::readWrite);
  ASSERT_TRUE(workspace);
  start(std::move(composition));
  ASSERT_TRUE(model->snapshot()->gitVersion);
  EXPECT_FALSE(hasNote(*model->snapshot(), "git was not found: repository operations are unavailable"));
  identity.agentKey = agentKey();
  identity.port = port;

  testing::SimulatedDevices devices;
  auto device = devices.greeted(identity);
  const auto id = workspace->id.rawValue;
  auto status = devices.await(
      device->request<contracts::GitStatusDTO>(MessageType::gitStatus, contracts::GitStatusRequest{id, std::nullopt, true}));
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(status->branch, "main");
  ASSERT_EQ(status->unstaged.size(), 1u);
  EXPECT_EQ(status->unstaged[0].pathComponents, std::vector<std::string>{"a.txt"});
  contracts::GitDiffRequest diff{id, std::nullopt, "a.txt", false, std::nullopt, std::nullopt};
  auto answer = devices.await(device->request<contracts::GitDiffDTO>(MessageType::gitDiff, diff));
  ASSERT_TRUE(answer) << answer.error().text();
  ASSERT_EQ(answer->hunks.size(), 1u);
  EXPECT_EQ(answer->hunks[0].lines.back().text, "two");
  diff.path = "../outside";
  auto refused = devices.await(device->request<contracts::GitDiffDTO>(MessageType::gitDiff, diff));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "OUTSIDE_WORKSPACE");
  devices.closeAll();
}

TEST_F(RunningAgent, SharedFoldersAreListedAndEveryChangeIsAnnouncedToTheSessions) {
  auto composition = compose();
  Phone device = phone("phone");
  ASSERT_TRUE(composition.trustStore->store(device.record()));
  auto registry = composition.workspaces;
  start(std::move(composition));
  ASSERT_TRUE(connect(device));
  greet(device);

  const auto shared = std::filesystem::canonical(home.path()) / "shared";
  std::filesystem::create_directories(shared);
  ASSERT_TRUE(registry->add(shared, "Shared", domain::AccessPolicy::readWrite));
  wire::WireCodec codec;
  std::optional<Frame> announced;
  for (int frames = 0; frames < 10 && !announced; ++frames) {
    auto frame = receive(device);
    ASSERT_TRUE(frame);
    if (frame->header.messageType == MessageType::workspacesChanged.rawValue) announced = frame;
  }
  ASSERT_TRUE(announced);
  EXPECT_EQ(codec.decode<contracts::WorkspacesChangedEvent>(announced->payload.span())->stateVersion.value, 2u);

  send(device, *codec.jsonFrame(MessageKind::request, 2, MessageType::listWorkspaces, contracts::EmptyRequest{}));
  std::optional<Frame> listed;
  for (int frames = 0; frames < 10 && !listed; ++frames) {
    auto frame = receive(device);
    ASSERT_TRUE(frame);
    if (frame->header.requestID == 2u) listed = frame;
  }
  ASSERT_TRUE(listed);
  auto answer = codec.decode<contracts::ListWorkspacesResponse>(listed->payload.span());
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->workspaces.size(), 1u);
  EXPECT_EQ(answer->workspaces[0].rootPath, shared.string());
  EXPECT_EQ(answer->stateVersion.value, 2u);
}

TEST_F(RunningAgent, APairedDeviceReachesTheProcessAndPreviewServices) {
  auto composition = compose();
  Phone device = phone("phone");
  ASSERT_TRUE(composition.trustStore->store(device.record()));
  start(std::move(composition));
  ASSERT_TRUE(connect(device));
  greet(device);
  wire::WireCodec codec;
  send(device, *codec.jsonFrame(MessageKind::request, 2, MessageType::listManagedProcesses, contracts::EmptyRequest{}));
  send(device, *codec.jsonFrame(MessageKind::request, 3, MessageType::listListeningPorts, contracts::EmptyRequest{}));
  std::map<std::uint64_t, Frame> answers;
  for (int frames = 0; frames < 10 && answers.size() < 2; ++frames) {
    auto frame = receive(device);
    ASSERT_TRUE(frame);
    if (frame->header.requestID == 2u || frame->header.requestID == 3u) answers.emplace(frame->header.requestID, *frame);
  }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers.at(2).header.kind, MessageKind::response);
  EXPECT_EQ(answers.at(2).payload.asText(), R"({"processes":[]})");
  EXPECT_EQ(answers.at(3).header.kind, MessageKind::response) << answers.at(3).payload.asText();
}

TEST_F(RunningAgent, AKeyTheAuthoriserRefusesGetsNoSessionEvenWhenTheHandshakePassed) {
  start(compose());
  // An invitation is out, so the listener lets an unknown key through; the owner then closed pairing,
  // and the authoriser knows it.
  background.await(model->createInvitation());
  ASSERT_TRUE(model->snapshot()->pairing.invitationCode);
  background.await(model->endPairing());
  Phone stranger = phone("stranger");
  ASSERT_TRUE(connect(stranger));
  EXPECT_TRUE(noted("the connection from 127.0.0.1 was refused"));
  EXPECT_FALSE(receive(stranger)) << "the agent closed the link without serving a channel";
  EXPECT_EQ(background.await(parts().sessions->count()), 0);
  EXPECT_EQ(background.await(parts().acceptor->sessionCount()), 0);
}

TEST_F(RunningAgent, AtTheDeviceLimitASecondDeviceIsAnsweredBusyAndItsLinkClosed) {
  auto composition = compose();
  composition.settings->set(SettingKey::deviceLimit, std::int64_t{1});
  Phone first = phone("first");
  Phone second = phone("second");
  ASSERT_TRUE(composition.trustStore->store(first.record()));
  ASSERT_TRUE(composition.trustStore->store(second.record()));
  // The limit is read when the composition is made.
  auto limited = compose();
  start(std::move(limited));

  ASSERT_TRUE(connect(first));
  greet(first);
  ASSERT_TRUE(connect(second));
  send(second, Frame::make(MessageKind::request, wire::FrameFlags(), 1, MessageType::hello, qv::Bytes::fromText(helloText())));
  auto busy = receive(second);
  ASSERT_TRUE(busy);
  wire::WireCodec codec;
  auto refusal = codec.decode<contracts::ServiceErrorPayload>(busy->payload.span());
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->code, "AGENT_BUSY");
  ASSERT_TRUE(refusal->details);
  EXPECT_EQ(refusal->details->limit, 1);
  EXPECT_FALSE(receive(second));
  EXPECT_TRUE(noted("the device " + second.record().id.rawValue + " from 127.0.0.1 was refused (working devices: 1)"));
}

TEST_F(RunningAgent, TheStopClosesConnectionsAndLeavesTheConnectionInTheAccessJournal) {
  auto composition = compose();
  Phone device = phone("phone");
  ASSERT_TRUE(composition.trustStore->store(device.record()));
  const auto accessFolder = composition.accessJournalLocation;
  start(std::move(composition));
  ASSERT_TRUE(connect(device));
  greet(device);
  ASSERT_TRUE(eventually(*model, [](const AgentSnapshot& now) { return now.activeSessions == 1; }));

  stopAgent();
  EXPECT_FALSE(receive(device));
  std::string journal;
  for (const auto& entry : std::filesystem::directory_iterator(accessFolder)) {
    std::ifstream file(entry.path());
    journal.append(std::istreambuf_iterator<char>(file), {});
  }
  EXPECT_NE(journal.find("65281"), std::string::npos) << "the connection (0xFF01) is on disk: " << journal;
  EXPECT_NE(journal.find("65282"), std::string::npos) << "and so is its end (0xFF02), written before the exit";
}

// What devices sent for their sessions is removed when the agent stops.
TEST_F(RunningAgent, TheStopEmptiesTheSessionAttachments) {
  auto composition = compose();
  const auto attachments = composition.layout.attachments();
  start(std::move(composition));
  const auto sent = attachments / "0E4A1B1C-3D2E-4F5A-8B9C-0D1E2F3A4B5C" / "photo.jpg";
  std::filesystem::create_directories(sent.parent_path());
  std::ofstream(sent) << "pixels";
  stopAgent();
  EXPECT_FALSE(std::filesystem::exists(sent));
}

// A subscribed device hears of a marked command that finished in a real shell and, once, of the question
// a program there waits at; the terminal list then shows the session as waiting for an answer.
TEST_F(RunningAgent, ASubscribedDeviceHearsOfFinishedCommandsAndOfAQuestionAShellWaitsAt) {
  Phone device = phone("phone");
  std::optional<domain::WorkspaceID> workspace;
  startServingProject(device, workspace);
  ASSERT_TRUE(workspace);

  wire::WireCodec codec;
  const std::uint64_t subscription = 2;
  send(device, *codec.jsonFrame(MessageKind::request, subscription, MessageType::subscribeNotifications,
                                contracts::EmptyRequest{}));
  auto session = parts().terminals->open(*workspace, std::nullopt, {80, 24});
  auto opened = background.await(std::move(session));
  ASSERT_TRUE(opened.has_value());
  auto pty = background.await(parts().terminals->lookup(opened->id));
  ASSERT_TRUE(pty.has_value());
  const auto subjectKey = domain::objectKey(domain::EventSubjectCase::terminalSession{opened->id});
  // The notifications of the subscription, skipping delivery probes and announcements.
  auto notification = [&]() -> std::optional<contracts::NotificationPayload> {
    for (int frames = 0; frames < 50; ++frames) {
      auto frame = receive(device);
      if (!frame) return std::nullopt;
      if (frame->header.kind != MessageKind::streamItem || frame->header.requestID != subscription) continue;
      auto payload = codec.decode<contracts::NotificationPayload>(frame->payload.span());
      if (payload) return *payload;
    }
    return std::nullopt;
  };

  auto mark = background.await((*pty)->runMarked("  false\n"));
  ASSERT_TRUE(mark.has_value());
  auto finished = notification();
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->kind, domain::EventKindDiscriminator::commandFinished);
  EXPECT_EQ(finished->exitCode, 1);
  EXPECT_EQ(finished->mark, mark->id.rawValue);
  EXPECT_EQ(finished->subjectName, "false");
  EXPECT_EQ(finished->subjectKey, subjectKey);

  background.await((*pty)->write(qv::Bytes::fromText("read -p 'Continue? [y/N] ' answer\n")));
  auto asked = notification();
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->kind, domain::EventKindDiscriminator::terminalAwaitingAnswer);
  EXPECT_EQ(asked->subjectKey, subjectKey);
  send(device, *codec.jsonFrame(MessageKind::request, 3, MessageType::listTerminalSessions, contracts::EmptyRequest{}));
  std::optional<Frame> listed;
  for (int frames = 0; frames < 50 && !listed; ++frames) {
    auto frame = receive(device);
    ASSERT_TRUE(frame);
    if (frame->header.requestID == 3u && frame->header.kind == MessageKind::response) listed = frame;
    // Asked once while the question stands.
    if (frame->header.requestID == subscription) ADD_FAILURE() << "a second notification while the question stands";
  }
  ASSERT_TRUE(listed);
  auto list = codec.decode<contracts::TerminalSessionListDTO>(listed->payload.span());
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->sessions.size(), 1u);
  EXPECT_EQ(list->sessions.front().awaitingAnswer, true);
}

}  // namespace
}  // namespace qv::app
