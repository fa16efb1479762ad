// The composed agent reached over loopback QUIC by simulated devices, for the tests of its ai domain: a
// "Project" workspace, a phone with every capability and a second device with the rights a test gives.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <thread>

#include "AIService/CustomToolStore.h"
#include "TestComposition.h"
#include "Velmoran/app/AgentRuntime.h"
#include "WireProtocol/WireCodec.h"
#include "contracts/AIRequestContracts.h"
#include "support/DeviceSimulator.h"
#include "support/QuicLoopback.h"
#include "support/TemporaryFolder.h"

namespace qv::app {

using SessionKind = contracts::AISessionStateDTO::Kind;

struct RunningAgentAI : ::testing::Test {
  test::TemporaryFolder home;
  testing::BackgroundContext background{4};
  std::shared_ptr<AgentModel> model;
  std::shared_ptr<AgentRuntime> runtime;
  std::map<std::string, std::string> environment{{"HOME", home.path().string()},
                                                 {"XDG_DATA_HOME", (home.path() / "data").string()},
                                                 {"XDG_CONFIG_HOME", (home.path() / "config").string()}};
  std::optional<std::string> ownHome;
  domain::WorkspaceID workspace;
  testing::SimulatedDevices devices;

  void SetUp() override {
    if (const char* own = std::getenv("HOME")) ownHome = own;
    ::setenv("HOME", home.path().c_str(), 1);
  }
  void TearDown() override {
    devices.closeAll();
    if (runtime) background.await(runtime->stop());
    runtime.reset();
    model.reset();
    if (ownHome) {
      ::setenv("HOME", ownHome->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  // The owner's tool "fake" (the script), added before the agent starts, so it is known from the start.
  void addFakeTool(const std::string& text) {
    const auto script = home.path() / "bin" / "fake-tool";
    std::filesystem::create_directories(script.parent_path());
    std::ofstream(script) << text;
    ::chmod(script.c_str(), 0755);
    ai::CustomToolStore store(home.path() / "data" / "Quorvantel Agent" / ai::CustomToolStore::fileName);
    store.add(ai::KnownTool::make("fake", "Fake Tool", script.string(), ai::TaskDeliveryCase::interactive{}));
  }
  // The agent with a "Project" workspace and a phone holding every capability and one holding `rights`.
  std::pair<testing::SimulatedDevice, testing::SimulatedDevice> start(domain::CapabilitySet rights) {
    // Two devices work at once; the limit is read when the composition is made.
    composeForTest(background.executor(), environment).settings->set(SettingKey::deviceLimit, std::int64_t{2});
    auto composition = composeForTest(background.executor(), environment);
    auto full = testing::SimulatedDevice::fresh("Phone");
    auto narrow = testing::SimulatedDevice::fresh("Watch");
    EXPECT_TRUE(composition.trustStore->store(full.trusted(domain::CapabilitySet::all)));
    EXPECT_TRUE(composition.trustStore->store(narrow.trusted(rights)));
    std::filesystem::create_directories(home.path() / "project");
    auto added = composition.workspaces->add(home.path() / "project", "Project", domain::AccessPolicy::readWrite);
    EXPECT_TRUE(added.has_value());
    if (added) workspace = added->id;
    model = AgentModel::make(background.executor(), composition.modelServices());
    runtime = AgentRuntime::make(background.executor(), std::move(composition), model);
    background.await(runtime->start());
    // Held: a later snapshot replaces this one while its status is read.
    const auto started = model->snapshot();
    const auto* ready = readyStatus(started->status);
    EXPECT_TRUE(ready) << model->snapshot()->statusTitle();
    for (auto* device : {&full, &narrow}) {
      device->agentKey = (*runtime->composition().identity->keyPair())->signingPublicKey();
      device->port = ready ? ready->port : 0;
    }
    return {full, narrow};
  }
  // A start or a take-over may take the agent up to 18 s by its own bounds (the user's tool stopped,
  // then the new one seen in its terminal and recognised): on a loaded machine that passes the device's
  // default 15 s, so the tests wait for the agent's answer as long as it may take.
  static constexpr std::chrono::seconds patience{40};
  testing::SimResult<std::string> requestPatiently(testing::DeviceSimulator& device, wire::MessageType type, const std::string& json) {
    return devices.await(device.requestJson(type, json, patience), patience + std::chrono::seconds(5));
  }
  template <class T>
  std::expected<T, testing::SimulatorError> ask(testing::DeviceSimulator& device, wire::MessageType type, const std::string& json) {
    auto answer = requestPatiently(device, type, json);
    if (!answer) return std::unexpected(answer.error());
    auto decoded = wire::WireCodec().decode<T>(qv::Bytes::fromText(*answer).span());
    if (!decoded) return std::unexpected(testing::SimulatorError{testing::SimulatorError::Kind::malformedAnswer, *answer, {}});
    return *decoded;
  }
  std::string refusal(testing::DeviceSimulator& device, wire::MessageType type, const std::string& json) {
    auto answer = requestPatiently(device, type, json);
    return answer ? "answered: " + *answer : answer.error().code();
  }
  // The session as the phone lists it once it is in `kind`, for a generous while.
  std::optional<contracts::AISessionDTO> reaches(testing::DeviceSimulator& device, const std::string& id, SessionKind kind,
                                                 std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto listed = ask<contracts::ListAISessionsResponse>(device, wire::MessageType::listAISessions, "{}");
      if (listed)
        for (const auto& session : listed->sessions)
          if (session.id.text() == id && session.state.kind == kind) return session;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
  }
  // The journal's records of the ai domain, read on the agent's threads.
  std::vector<agent::AccessRecord> aiRecords() {
    auto journal = runtime->composition().accessJournal;
    agent::AccessQuery query;
    query.domain = wire::ServiceDomain::ai;
    query.limit = 100;
    return background.await(journal->query(query));
  }
};

}  // namespace qv::app
