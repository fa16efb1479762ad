// A development server run and previewed through the agent as it runs, in this process, by a simulated
// device over loopback QUIC: the device defines a Python web server in a workspace folder, starts it,
// reads its port from its log, finds it among the listening ports, fetches a file through a tunnel byte
// for byte, and the access journal shows what it did.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include "AgentCore/preview/PreviewDeviceSteps.h"
#include "TestComposition.h"
#include "Velmoran/app/AgentRuntime.h"
#include "WireProtocol/WireCodec.h"
#include "contracts/ManagedProcessContracts.h"
#include "contracts/PreviewContracts.h"
#include "platform/settings/SettingsStore.h"
#include "processes/ManagedDefinitionReview.h"
#include "support/DeviceSimulator.h"
#include "support/QuicLoopback.h"
#include "support/TemporaryFolder.h"

namespace qv::app {
namespace {

using namespace std::chrono_literals;
using wire::MessageType;
namespace fs = std::filesystem;

// The owner allows every definition.
struct AllowingOwner final : processes::ManagedDefinitionConfirming {
  std::atomic<int> asked = 0;
  concurrency::Async<bool> confirm(processes::ManagedDefinitionReview) override {
    ++asked;
    co_return true;
  }
};

template <class T>
T decoded(const std::string& json) {
  auto value = wire::WireCodec().decode<T>(qv::Bytes::fromText(json).span());
  if (!value) throw std::runtime_error("undecodable answer: " + json);
  return *value;
}

TEST(RunningAgentPreview, ADeviceRunsAWebServerFetchesAFileThroughATunnelAndTheJournalShowsIt) {
  test::TemporaryFolder home;
  const std::map<std::string, std::string> environment{{"HOME", home.path().string()},
                                                       {"XDG_DATA_HOME", (home.path() / "data").string()},
                                                       {"XDG_CONFIG_HOME", (home.path() / "config").string()}};
  // The owner lets devices manage processes and preview ports, as the settings window does.
  {
    platform::FileSettingsStore settings(home.path() / "data" / "Quorvantel Agent" / "settings.json");
    settings.set("permissions.manageProcesses", true);
    settings.set("permissions.previewLocalPorts", true);
  }
  std::string page;
  for (int index = 0; index < 300000; ++index) page.push_back(static_cast<char>((index * 31 + index / 251) & 0xff));
  fs::create_directories(home.path() / "project/site");
  std::ofstream(home.path() / "project/site/page.bin", std::ios::binary) << page;

  qv::testing::BackgroundContext background{4};
  auto composition = composeForTest(background.executor(), environment);
  auto phone = qv::testing::SimulatedDevice::fresh("Phone");
  security::TrustedDevice record;
  record.id = phone.id();
  record.displayName = phone.displayName;
  record.signingPublicKey = phone.keys->signingPublicKey();
  record.agreementPublicKey = phone.keys->agreementPublicKey();
  record.capabilities = domain::CapabilitySet::all;
  ASSERT_TRUE(composition.trustStore->store(record));
  auto added = composition.workspaces->add(home.path() / "project", "Project", domain::AccessPolicy::readWrite);
  ASSERT_TRUE(added);
  const auto project = added->id;
  const auto journal = composition.accessJournal;
  auto owner = std::make_shared<AllowingOwner>();
  RuntimeOptions options;
  options.ownerQuestions.definitions = owner;
  auto model = AgentModel::make(background.executor(), composition.modelServices());
  auto runtime = AgentRuntime::make(background.executor(), std::move(composition), model, std::move(options));
  background.await(runtime->start());
  // Held: a later snapshot replaces this one while its status is read.
  const auto started = model->snapshot();
  auto* ready = readyStatus(started->status);
  ASSERT_TRUE(ready) << model->snapshot()->statusTitle();
  phone.port = ready->port;
  phone.agentKey = (*runtime->composition().identity->keyPair())->signingPublicKey();

  std::int64_t port = 0;
  {
    qv::testing::SimulatedDevices devices;
    auto device = devices.greeted(phone);
    auto ask = [&](MessageType type, const std::string& json) {
      auto answer = devices.await(device->requestJson(type, json));
      if (!answer) throw std::runtime_error(answer.error().text());
      return *answer;
    };
    const auto token = [] { return qv::Uuid::random().text(); };
    const auto defined = decoded<contracts::ManagedProcessDTO>(ask(
        MessageType::defineManagedProcess,
        R"({"name":"site","definition":{"command":"/usr/bin/python3","arguments":["-m","http.server","0","--bind","127.0.0.1"],"workspace":")" +
            project.rawValue.text() + R"(","directory":["site"],"environment":{"PYTHONUNBUFFERED":"1"}},"restartPolicy":{"kind":"never"},"token":")" +
            token() + R"("})"));
    EXPECT_EQ(owner->asked, 1);
    ask(MessageType::managedProcessCommand,
        R"({"process":")" + defined.id.text() + R"(","action":"start","token":")" + token() + R"("})");

    // The server says its port in its first line.
    std::string said;
    agent::testing::logTextUntil(devices, *device, defined.id.text(), std::regex("port ([0-9]+)"), said);
    port = std::stoll(said);

    const auto listed = decoded<contracts::PreviewListenersDTO>(ask(MessageType::listListeningPorts, "{}"));
    auto listener = std::ranges::find(listed.listeners, port, &contracts::PreviewListenerDTO::port);
    ASSERT_NE(listener, listed.listeners.end());
    EXPECT_EQ(listener->scope, "loopback");
    EXPECT_EQ(listener->speaksHTTP, true);
    ASSERT_TRUE(listener->processName);
    EXPECT_TRUE(listener->processName->starts_with("python3")) << *listener->processName;

    const auto exchange = agent::testing::exchangeThroughTunnel(devices, *device, port,
                                                               "GET /page.bin HTTP/1.0\r\nHost: localhost\r\n\r\n");
    EXPECT_TRUE(exchange.serverHalfClosed);
    const auto& response = exchange.received;
    const auto body = response.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << response.substr(0, 200);
    EXPECT_TRUE(response.starts_with("HTTP/1.0 200")) << response.substr(0, 100);
    EXPECT_TRUE(response.substr(body + 4) == page) << "received " << response.size() - body - 4 << " of " << page.size();

    ask(MessageType::managedProcessCommand,
        R"({"process":")" + defined.id.text() + R"(","action":"stop","token":")" + token() + R"("})");
    devices.closeAll();
  }

  agent::AccessQuery query;
  query.includesHousekeeping = true;
  query.limit = 200;
  const auto records = background.await(journal->query(query));
  const auto has = [&](MessageType type, const std::function<bool(const agent::AccessRecord&)>& also) {
    return std::ranges::any_of(records, [&](const auto& each) {
      return each.operation == type && std::holds_alternative<agent::AccessOutcomeCase::succeeded>(each.outcome) &&
             each.device == phone.id() && also(each);
    });
  };
  const auto any = [](const agent::AccessRecord&) { return true; };
  EXPECT_TRUE(has(MessageType::defineManagedProcess, any));
  EXPECT_TRUE(has(MessageType::managedProcessCommand, any));
  EXPECT_TRUE(has(MessageType::openPreviewTunnel, [&](const agent::AccessRecord& each) {
    return each.subject && each.subject->detail &&
           each.subject->detail->starts_with("localhost:" + std::to_string(port) + " · python3");
  })) << "the tunnel with its port and the program's name";

  background.await(runtime->stop());
  // Nothing of the agent's disk work outlives the test.
  auto work = runtime->composition().storageWork;
  for (int calm = 0, rounds = 0; calm < 3 && rounds < 300; ++rounds) {
    const bool idle = background.await(work->runningCount()) == 0 && background.await(work->waitingCount()) == 0;
    calm = idle ? calm + 1 : 0;
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace
}  // namespace qv::app
