// The agent as it runs, in this process, with the test node as the owner's only rendezvous node, a wall
// clock the test may hold still, and the agent's log lines kept; phones reach it from outside through the
// node.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "SecurityKit/Crypto.h"
#include "SecurityKit/DeviceKeyPair.h"
#include "Velmoran/app/TestComposition.h"
#include "Velmoran/app/AgentRuntime.h"
#include "Velmoran/model/AgentUpdateModel.h"
#include "core/Coder.h"
#include "deployment/Contour.h"
#include "domain/RendezvousEndpoint.h"
#include "platform/logging/Logger.h"
#include "support/DeviceSimulator.h"
#include "support/QuicLoopback.h"
#include "support/OutsidePhone.h"
#include "support/TemporaryFolder.h"

namespace qv::app {

struct ReachingAgent : ::testing::Test {
  test::TemporaryFolder home;
  // Made on first use, so that a test may first move into the network the agent's threads live in.
  std::optional<testing::BackgroundContext> context;
  std::shared_ptr<platform::RecordingLogSink> lines = std::make_shared<platform::RecordingLogSink>();
  std::shared_ptr<platform::LogSink> previousSink;
  std::shared_ptr<AgentModel> model;
  std::shared_ptr<AgentRuntime> runtime;
  // Handed each manifest once the agent runs, when set before start().
  std::shared_ptr<AgentUpdateModel> updates;
  // Microseconds since 1970 the agent's wall clock stands at; 0: it follows this computer's clock.
  std::shared_ptr<std::atomic<std::int64_t>> heldClock = std::make_shared<std::atomic<std::int64_t>>(0);
  // The pause between build-watch poll cycles.
  std::chrono::steady_clock::duration buildPollPeriod = std::chrono::seconds(30);

  std::map<std::string, std::string> environment{{"HOME", home.path().string()},
                                                 {"XDG_DATA_HOME", (home.path() / "data").string()},
                                                 {"XDG_CONFIG_HOME", (home.path() / "config").string()}};
  std::optional<std::string> ownHome;
  // The bus the agent asks logind on; by default one nobody answers on.
  std::string logindBus = "unix:path=/nonexistent/bus";
  // The publisher's values the agent is composed with; none: the running contour's.
  const deployment::ContourDeployment* deployment = nullptr;

  testing::BackgroundContext& background() {
    if (!context) context.emplace(4);
    return *context;
  }

  void SetUp() override {
    if (const char* own = std::getenv("HOME")) ownHome = own;
    ::setenv("HOME", home.path().c_str(), 1);
    previousSink = platform::setLogSink(lines);
  }
  void TearDown() override {
    if (runtime) {
      background().await(runtime->stop());
      runtime.reset();
      model.reset();
    }
    platform::setLogSink(previousSink);
    if (ownHome) {
      ::setenv("HOME", ownHome->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  std::filesystem::path dataFolder() const { return home.path() / "data" / "Quorvantel Agent"; }

  // The owner's list holds `node` alone from the start.
  AgentComposition compose(const domain::RendezvousEndpoint& node) { return compose(std::vector{node}); }
  // The owner's list holds these nodes, in this order, from the start.
  AgentComposition compose(const std::vector<domain::RendezvousEndpoint>& nodes) {
    std::filesystem::create_directories(dataFolder());
    std::ofstream(dataFolder() / "rendezvous.json") << *qv::encodeText(domain::RendezvousEndpoints{nodes});
    CompositionInputs inputs;
    inputs.executor = background().executor();
    inputs.environment = [this](std::string_view name) -> std::optional<std::string> {
      auto found = environment.find(std::string(name));
      if (found == environment.end()) return std::nullopt;
      return found->second;
    };
    inputs.logindBus = logindBus;
    inputs.deployment = deployment;
    inputs.buildPollPeriod = buildPollPeriod;
    inputs.clock = [held = heldClock] {
      const auto at = held->load();
      return at == 0 ? qv::SystemClock::shared().now() : qv::timestampFromMicroseconds(at);
    };
    return AgentComposition::make(inputs);
  }
  void start(AgentComposition composition) {
    model = AgentModel::make(background().executor(), composition.modelServices());
    runtime = AgentRuntime::make(background().executor(), std::move(composition), model);
    if (updates) runtime->attachUpdates(updates);
    background().await(runtime->start());
    ASSERT_TRUE(readyStatus(model->snapshot()->status)) << model->snapshot()->statusTitle();
  }
  const AgentComposition& parts() { return runtime->composition(); }
  std::shared_ptr<const security::DeviceKeyPair> agentKeys() { return *parts().identity->keyPair(); }
  domain::DeviceID agentID() { return security::deviceID(agentKeys()->signingPublicKey()); }

  // Holds the agent's clock at the given time.
  void holdClock(qv::Timestamp at) { heldClock->store(qv::microsecondsSince1970(at)); }

  // A phone already paired with every capability.
  testing::SimulatedDevice trustedPhone(const AgentComposition& composition, const std::string& name) {
    auto identity = testing::SimulatedDevice::fresh(name);
    EXPECT_TRUE(composition.trustStore->store(identity.trusted(domain::CapabilitySet::all)));
    return identity;
  }

  // The lifecycle lines logged so far.
  std::vector<std::string> logged() const {
    std::vector<std::string> texts;
    for (const auto& record : lines->records()) texts.push_back(record.message);
    return texts;
  }
  // Waits until a line logged at or after `from` contains `text`; its index, or none.
  std::optional<std::size_t> waitForLine(const std::string& text, std::size_t from = 0,
                                         std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto texts = logged();
      for (std::size_t index = from; index < texts.size(); ++index)
        if (texts[index].find(text) != std::string::npos) return index;
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::string printed(std::size_t from = 0) const {
    std::string out;
    const auto texts = logged();
    for (std::size_t index = from; index < texts.size(); ++index) out += texts[index] + "\n";
    return out;
  }
};

}  // namespace qv::app
