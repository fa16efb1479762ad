// The agent's memory under a flooding AI tool whose transcript a device follows without reading: the
// transcript stream takes an entry from the session only once the device's link took the last, so the
// session's newest-256 queue is the bound and resident memory stays flat.
#include <gtest/gtest.h>

#include <algorithm>

#include "../../AIService/AISessionsFakes.h"
#include "AgentCore/ai/AIAgentService.h"
#include "AgentCore/processes/ProcessServicesUnderTest.h"
#include "support/AgentUnderTest.h"

namespace qv::agent {
namespace {

using namespace std::chrono_literals;
using wire::MessageType;

using testing::mebibyte;
using testing::measuresMemory;

// Says 400 MB in lines of 2 KB, each an entry of the transcript.
constexpr const char* floodingTool =
    R"sh(line="say $(head -c 2000 /dev/zero | tr '\0' x)"; i=0; )sh"
    R"sh(while [ $i -lt 200000 ]; do echo "$line"; i=$((i+1)); done)sh";

TEST(AITranscriptMemory, AFloodingToolFollowedByADeviceThatDoesNotReadLeavesMemoryFlat) {
  test::TemporaryFolder folder;
  qv::testing::AgentUnderTest agent;
  auto locator = std::make_shared<ai::testing::FolderLocator>(folder.path() / "workspaces");
  const auto workspace = locator->add("project");
  ai::AISessions::Setup setup;
  setup.registry = std::make_shared<ai::AdapterRegistry>(
      std::vector<ai::SharedAdapter>{std::make_shared<ai::testing::ShellAdapter>(floodingTool)},
      ai::AdapterRegistry::genericFallback());
  setup.locator = locator;
  setup.clock = std::shared_ptr<const qv::Clock>(&qv::SystemClock::shared(), [](const qv::Clock*) {});
  setup.environment = {{"PATH", "/usr/bin:/bin"}};
  auto sessions = ai::AISessions::make(agent.executor(), setup);
  AIAgentService::Parts parts;
  parts.executor = agent.executor();
  parts.sessions = sessions;
  agent.registerService(std::make_shared<AIAgentService>(std::move(parts)));

  qv::testing::SimulatedDevices devices;
  auto device = devices.greeted(agent.pairedDevice("Phone"));
  auto started = devices.await(device->requestJson(
      MessageType::startAISession,
      R"({"tool":"fake","workspace":")" + workspace.rawValue.text() + R"(","task":"flood","token":""})"));
  ASSERT_TRUE(started) << started.error().text();
  const auto id = wire::WireCodec().decode<contracts::AISessionDTO>(Bytes::fromText(*started).span())->id;
  testing::SilentDevice silent(devices, agent.pairedDevice("Silent"));
  silent.request(MessageType::aiTranscript, R"({"session":")" + id.text() + R"("})");
  const auto before = testing::residentBytes();

  const auto ended = [&] {
    auto listed = devices.await(device->requestJson(MessageType::listAISessions, "{}"));
    return listed && (listed->find(R"("kind":"finished")") != std::string::npos ||
                      listed->find(R"("kind":"failed")") != std::string::npos);
  };
  std::int64_t peak = before;
  const auto deadline = std::chrono::steady_clock::now() + 300s;
  while (!ended() && std::chrono::steady_clock::now() < deadline) {
    peak = std::max(peak, testing::residentBytes());
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(ended()) << "the tool did not finish its flood";
  peak = std::max(peak, testing::residentBytes());
  if (measuresMemory) {
    // The transcript's 500 entries, the subscriber's 256, one link's budget and the QUIC windows.
    EXPECT_LT(peak - before, 96 * mebibyte) << "resident memory grew by " << (peak - before) / mebibyte << " MiB";
  }

  // A device that reads gets the session's entries, the newest kept.
  auto transcript = devices.await(device->stream(MessageType::aiTranscript, Bytes::fromText(R"({"session":")" + id.text() + R"("})")));
  ASSERT_TRUE(transcript) << transcript.error().text();
  auto first = devices.await((*transcript)->nextItem<contracts::TranscriptEntryDTO>());
  ASSERT_TRUE(first && *first) << (first ? "ended" : first.error().text());
  agent.run(sessions->stopAll());
}

}  // namespace
}  // namespace qv::agent
