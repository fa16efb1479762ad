// A development server run and previewed by a simulated device over loopback QUIC through the real
// agent: the device defines a Python web server in a workspace folder, starts it, reads its port from its
// log, finds it among the listening ports, and fetches a file through a tunnel byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "AgentCore/preview/PreviewAgentService.h"
#include "AgentCore/processes/ProcessAgentService.h"
#include "AgentCore/processes/WorkspaceDirectories.h"
#include "AgentCore/workspaces/FolderBookmarks.h"
#include "AgentCore/workspaces/PathGuard.h"
#include "AgentCore/workspaces/WorkspaceRegistry.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "FileService/WorkspaceStorage.h"
#include "PreviewService/HTTPProbe.h"
#include "PreviewService/ListeningSockets.h"
#include "PreviewService/LoopbackConnection.h"
#include "WireProtocol/WireCodec.h"
#include "contracts/ProcessServicePort.h"
#include "contracts/ManagedProcessContracts.h"
#include "contracts/PreviewContracts.h"
#include "platform/processes/ProcessEnumerator.h"
#include "processes/ManagedRegistry.h"
#include "processes/ProcessObserver.h"
#include "processes/ProcessSampler.h"
#include "processes/ProcessSignaller.h"
#include "support/AgentUnderTest.h"
#include "support/DeviceSimulator.h"
#include "support/TemporaryFolder.h"

namespace qv::agent {
namespace {

namespace fs = std::filesystem;
using qv::testing::AgentUnderTest;
using wire::MessageType;

// The owner allows every definition.
struct AllowingOwner final : processes::ManagedDefinitionConfirming {
  std::atomic<int> asked = 0;
  concurrency::Async<bool> confirm(processes::ManagedDefinitionReview) override {
    ++asked;
    co_return true;
  }
};

class PreviewEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder.path() / "project/site");
    std::ofstream(folder.path() / "project/site/page.bin", std::ios::binary) << page;
    workspaces = std::make_shared<WorkspaceRegistry>(
        std::make_shared<files::FileWorkspaceStorage>(folder.path() / "workspaces.json"),
        std::make_shared<FolderBookmarks>(), std::make_shared<files::SystemFileSystem>());
    project = workspaces->add(folder.path() / "project", "Project", domain::AccessPolicy::readWrite)->id;

    const auto executor = agent.executor();
    auto blocking = concurrency::BlockingIOExecutor::make(executor, "quorvantel.processes-e2e", 2);
    auto sampler = processes::ProcessSampler::make(executor, std::make_shared<const platform::ProcfsProcessEnumerator>(),
                                                   blocking, [] { return SystemClock::shared().now(); });
    auto directories = std::make_shared<WorkspaceDirectories>(
        workspaces, std::make_shared<PathGuard>(std::make_shared<files::SystemFileSystem>()), blocking);
    registry = processes::ManagedRegistry::make(
        executor, {.storage = std::make_shared<processes::FileManagedProcessStorage>(folder.path() / "managed.json"),
                   .directories = directories,
                   .confirmation = owner,
                   .blocking = blocking,
                   .sleep = {},
                   .now = {}});
    ProcessAgentService::Parts parts;
    parts.executor = executor;
    parts.sampler = sampler;
    parts.observer = processes::ProcessObserver::make(executor, sampler);
    parts.signaller = processes::ProcessSignaller::make(executor, sampler, [] { return SystemClock::shared().now(); });
    parts.registry = registry;
    parts.directories = directories;
    parts.blocking = blocking;
    parts.removed = [](domain::ManagedProcessID) -> concurrency::Async<void> { co_return; };
    agent.registerService(std::make_shared<ProcessAgentService>(std::move(parts)));

    PreviewAgentService::Parts preview;
    preview.executor = executor;
    preview.connector = preview::makeLoopbackConnector(executor);
    preview.sockets = std::make_shared<const preview::SystemListeningSockets>(::getpid());
    preview.prober = preview::HTTPProbe::make(executor, preview::makeLoopbackConnector(executor));
    preview.blocking = concurrency::BlockingIOExecutor::make(executor, "quorvantel.preview-e2e", 1);
    agent.registerService(std::make_shared<PreviewAgentService>(std::move(preview)));
    device = devices.greeted(agent.pairedDevice());
  }

  void TearDown() override {
    devices.closeAll();
    agent.run(registry->stopAll());
  }

  std::string ask(MessageType type, const std::string& json) {
    auto answer = devices.await(device->requestJson(type, json));
    if (!answer) throw std::runtime_error(answer.error().text());
    return *answer;
  }
  template <class T>
  static T decoded(const std::string& json) {
    auto value = wire::WireCodec().decode<T>(qv::Bytes::fromText(json).span());
    if (!value) throw std::runtime_error("undecodable answer: " + json);
    return *value;
  }
  static std::string token() { return qv::Uuid::random().text(); }

  const std::string page = [] {
    std::string bytes;
    for (int index = 0; index < 300000; ++index) bytes.push_back(static_cast<char>((index * 31 + index / 251) & 0xff));
    return bytes;
  }();
  qv::test::TemporaryFolder folder;
  AgentUnderTest agent;
  qv::testing::SimulatedDevices devices;
  std::shared_ptr<WorkspaceRegistry> workspaces;
  domain::WorkspaceID project;
  std::shared_ptr<AllowingOwner> owner = std::make_shared<AllowingOwner>();
  std::shared_ptr<processes::ManagedRegistry> registry;
  std::shared_ptr<qv::testing::DeviceSimulator> device;
};

TEST_F(PreviewEndToEnd, ADeviceRunsAWebServerAndFetchesAFileThroughATunnel) {
  const auto defined = decoded<contracts::ManagedProcessDTO>(ask(
      MessageType::defineManagedProcess,
      R"({"name":"site","definition":{"command":"/usr/bin/python3","arguments":["-m","http.server","0","--bind","127.0.0.1"],"workspace":")" +
          project.rawValue.text() + R"(","directory":["site"],"environment":{"PYTHONUNBUFFERED":"1"}},"restartPolicy":{"kind":"never"},"token":")" +
          token() + R"("})"));
  EXPECT_EQ(owner->asked, 1);
  ask(MessageType::managedProcessCommand,
      R"({"process":")" + defined.id.text() + R"(","action":"start","token":")" + token() + R"("})");

  // The server says its port in its first line.
  auto logs = devices.await(device->stream(MessageType::readProcessLogs,
                                           qv::Bytes::fromText(R"({"process":")" + defined.id.text() + R"("})")));
  ASSERT_TRUE(logs) << logs.error().text();
  std::string said;
  std::smatch found;
  const std::regex serving("port ([0-9]+)");
  while (!std::regex_search(said, found, serving)) {
    auto frame = devices.await((*logs)->next());
    ASSERT_TRUE(frame && *frame) << said;
    auto chunk = contracts::ManagedLogFraming::decode((*frame)->payload.span());
    ASSERT_TRUE(chunk);
    said += chunk->bytes.asText();
  }
  const auto port = std::stoi(found[1].str());

  const auto listed = decoded<contracts::PreviewListenersDTO>(ask(MessageType::listListeningPorts, "{}"));
  auto listener = std::ranges::find(listed.listeners, std::int64_t{port}, &contracts::PreviewListenerDTO::port);
  ASSERT_NE(listener, listed.listeners.end());
  EXPECT_EQ(listener->scope, "loopback");
  EXPECT_EQ(listener->speaksHTTP, true);
  ASSERT_TRUE(listener->processName);
  EXPECT_TRUE(listener->processName->starts_with("python3")) << *listener->processName;

  // The device grants a small window and credits as it reads, as a phone would.
  auto tunnel = devices.await(device->stream(MessageType::openPreviewTunnel,
                                             qv::Bytes::fromText(R"({"port":)" + std::to_string(port) + R"(,"window":65536})")));
  ASSERT_TRUE(tunnel) << tunnel.error().text();
  const auto id = (*tunnel)->requestID();
  auto opened = devices.await((*tunnel)->next());
  ASSERT_TRUE(opened && *opened);
  EXPECT_EQ((*opened)->payload.asText(), R"({"window":262144})");
  auto send = [&](MessageType type, qv::Bytes payload, bool binary) {
    auto flags = binary ? wire::FrameFlags::binary : wire::FrameFlags();
    ASSERT_TRUE(devices.await(device->sendFrame(wire::Frame::make(wire::MessageKind::request, flags, id, type, std::move(payload)))));
  };
  send(MessageType::previewTunnelData, qv::Bytes::fromText("GET /page.bin HTTP/1.0\r\nHost: localhost\r\n\r\n"), true);
  send(MessageType::previewTunnelHalfClose, qv::Bytes::fromText("{}"), false);
  std::string response;
  bool halfClosed = false;
  for (;;) {
    auto frame = devices.await((*tunnel)->next());
    // The window credited for the last bytes can reach the agent after the tunnel ended, and its answer,
    // "PREVIEW_RESET", can come before the end of the stream: once the server has closed its side that
    // answer is the end.
    if (!frame && halfClosed && frame.error().text().find("PREVIEW_RESET") != std::string::npos) break;
    ASSERT_TRUE(frame) << frame.error().text();
    if (!*frame) break;
    const auto type = MessageType((*frame)->header.messageType);
    if (type == MessageType::previewTunnelData) {
      response += (*frame)->payload.asText();
      send(MessageType::previewTunnelWindow,
           qv::Bytes::fromText(R"({"bytes":)" + std::to_string((*frame)->payload.size()) + "}"), false);
    }
    if (type == MessageType::previewTunnelHalfClose) halfClosed = true;
  }
  EXPECT_TRUE(halfClosed);
  const auto body = response.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos) << response.substr(0, 200);
  EXPECT_TRUE(response.starts_with("HTTP/1.0 200")) << response.substr(0, 100);
  EXPECT_TRUE(response.substr(body + 4) == page) << "received " << response.size() - body - 4 << " of " << page.size();

  const auto stopped = decoded<contracts::ManagedProcessDTO>(ask(
      MessageType::managedProcessCommand,
      R"({"process":")" + defined.id.text() + R"(","action":"stop","token":")" + token() + R"("})"));
  EXPECT_EQ(stopped.id, defined.id);
}

}  // namespace
}  // namespace qv::agent
