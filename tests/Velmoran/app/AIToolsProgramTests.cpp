// The owner's AI tools through the real headless program: a tool added by hand is still there after a
// restart, a profile is not installed from piped input, and the archive of finished sessions is cleared;
// an AI session whose tool runs in an agent terminal outlives an agent killed outright.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "AIService/CustomToolStore.h"
#include "AIService/SessionArchive.h"
#include "AgentProgram.h"
#include "ProgramDevices.h"
#include "contracts/AIRequestContracts.h"
#include "support/TemporaryFolder.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(AIToolsProgram, TheOwnerManagesAIToolsFromTheAgentsTerminal) {
  test::TemporaryFolder home;
  const auto profile = home.path() / "sh-profile.json";
  std::ofstream(profile) << R"({"formatVersion":1,"tool":"shelltool","detect":{"command":"/bin/sh"}})";
  ai::SessionArchive archive(home.path() / "data" / "Quorvantel Agent" / "ai-archive", {});
  ai::ArchivedSession finished;
  finished.id = qv::Uuid::random();
  ASSERT_TRUE(archive.store(finished));

  {
    AgentProgram agent(home.path(), {"--headless"});
    agent.type("ai tool add handmade \"Hand Made\" /bin/sh");
    ASSERT_TRUE(agent.waitForLine("^added the AI tool handmade$")) << agent.printed();
    agent.type("ai profile install " + profile.string());
    EXPECT_TRUE(agent.waitForLine("^Install the profile \u201Cshelltool\u201D\\?$")) << agent.printed();
    EXPECT_TRUE(agent.waitForLine("^Not installed: standard input is not a terminal")) << agent.printed();
    EXPECT_TRUE(agent.waitForLine("^the profile was not installed$")) << agent.printed();
    agent.type("ai archive clear");
    EXPECT_TRUE(agent.waitForLine("^the archive of AI session transcripts was cleared$")) << agent.printed();
    EXPECT_EQ(archive.count(), 0);
    agent.type("quit");
    EXPECT_TRUE(agent.waitForLine("^stopped$", 30s)) << agent.printed();
  }
  EXPECT_FALSE(fs::exists(home.path() / "data" / "Quorvantel Agent" / "ai-profiles" / "shelltool.json"));

  AgentProgram restarted(home.path(), {"--headless"});
  restarted.type("ai tools");
  ASSERT_TRUE(restarted.waitForLine("^  handmade  Hand Made  /bin/sh$", 60s)) << restarted.printed();
  // Listed twice: found on this computer by its adapter, and among the tools added by hand.
  const auto printed = restarted.printed();
  std::size_t listed = 0;
  for (auto at = printed.find("\n  handmade  Hand Made"); at != std::string::npos;
       at = printed.find("\n  handmade  Hand Made", at + 1))
    ++listed;
  EXPECT_EQ(listed, 2U) << printed;
  restarted.type("quit");
  EXPECT_TRUE(restarted.waitForLine("^stopped$", 30s)) << restarted.printed();
}

// The tool of an AI session runs in an agent terminal, which the session holder keeps when the agent is
// killed; the next agent adopts the tool again under the same session id, answers it, and the archive
// of the session that ended before the kill is whole.
TEST(AIToolsProgram, AKilledAgentsAISessionIsAdoptedAgainUnderItsIDFromTheHoldersTerminal) {
  using wire::MessageType;
  using Kind = contracts::AISessionStateDTO::Kind;
  test::TemporaryFolder home;
  HoldersBelow holders(home.path());
  qv::testing::SimulatedDevices devices;
  qv::testing::SimulatedDevice phone;
  pairThenQuit(home.path(), devices, phone);
  if (::testing::Test::HasFatalFailure()) return;
  const auto project = home.path() / "project";
  fs::create_directories(project);
  const auto workspace = addWorkspace(home.path(), project, "Project", domain::AccessPolicy::readWrite);
  const auto script = home.path() / "bin" / "fake-tool";
  fs::create_directories(script.parent_path());
  std::ofstream(script) << "#!/bin/sh\nprintf 'Which part?\\n'\nwhile IFS= read -r line; do printf 'Tidied %s. More?\\n' \"$line\"; done\n";
  ::chmod(script.c_str(), 0755);
  ai::CustomToolStore(home.path() / "data" / "Quorvantel Agent" / ai::CustomToolStore::fileName)
      .add(ai::KnownTool::make("fake", "Fake Tool", script.string(), ai::TaskDeliveryCase::interactive{}));

  const auto request = [&](qv::testing::DeviceSimulator& device, MessageType type, const std::string& json) {
    auto answer = devices.await(device.requestJson(type, json));
    if (!answer) throw std::runtime_error(answer.error().text());
    return *answer;
  };
  const auto start = [&](qv::testing::DeviceSimulator& device, const std::string& task) {
    const auto answer = request(device, MessageType::startAISession,
                                R"({"tool":"fake","workspace":")" + workspace.rawValue.text() + R"(","task":")" + task +
                                    R"(","token":"t"})");
    return *wire::WireCodec().decode<contracts::AISessionDTO>(qv::Bytes::fromText(answer).span());
  };
  // The listed session once it waits for input, for a generous while.
  const auto waits = [&](qv::testing::DeviceSimulator& device, const qv::Uuid& id) -> std::optional<contracts::AISessionDTO> {
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto listed = wire::WireCodec().decode<contracts::ListAISessionsResponse>(
          qv::Bytes::fromText(request(device, MessageType::listAISessions, "{}")).span());
      if (listed)
        for (const auto& session : listed->sessions)
          if (session.id == id && session.state.kind == Kind::awaitingInput) return session;
      std::this_thread::sleep_for(200ms);
    }
    return std::nullopt;
  };

  contracts::AISessionDTO kept;
  qv::Uuid ended;
  {
    AgentProgram agent(home.path(), {"--headless"});
    addressWhenReady(agent, phone);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(agent.waitForLine("session holder connected", 30s)) << agent.printed();
    auto device = devices.greeted(phone);
    ended = start(*device, "the shed").id;
    ASSERT_TRUE(waits(*device, ended)) << agent.printed();
    request(*device, MessageType::stopAISession, R"({"session":")" + ended.text() + R"(","token":""})");
    kept = start(*device, "the kitchen");
    ASSERT_TRUE(kept.terminal);
    ASSERT_TRUE(waits(*device, kept.id)) << agent.printed();
    agent.signal(SIGKILL);
    const auto status = agent.waitForExit(10s);
    ASSERT_TRUE(status && WIFSIGNALED(*status)) << agent.printed();
  }
  ASSERT_FALSE(holders.find().empty()) << "no session holder kept the tool's terminal";

  AgentProgram agent(home.path(), {"--headless"});
  addressWhenReady(agent, phone);
  if (::testing::Test::HasFatalFailure()) return;
  auto device = devices.greeted(phone);
  const auto again = waits(*device, kept.id);
  ASSERT_TRUE(again) << agent.printed();
  EXPECT_EQ(again->terminal, kept.terminal) << "adopted from the same terminal";
  request(*device, MessageType::answerAISession, R"({"session":")" + kept.id.text() + R"(","text":"the hall","token":""})");
  auto transcript = devices.await(device->stream(MessageType::aiTranscript, contracts::TranscriptRequest{kept.id, {}}));
  ASSERT_TRUE(transcript) << transcript.error().text();
  bool tidied = false;
  for (int items = 0; items < 200 && !tidied; ++items) {
    auto entry = devices.await((*transcript)->nextItem<contracts::TranscriptEntryDTO>(60s), 70s);
    ASSERT_TRUE(entry && *entry) << agent.printed();
    tidied = (**entry).text && (**entry).text->find("Tidied the hall") != std::string::npos;
  }
  EXPECT_TRUE(tidied);
  const ai::SessionArchive archive(home.path() / "data" / "Quorvantel Agent" / "ai-archive", {});
  const auto record = archive.session(ended);
  ASSERT_TRUE(record) << "the session that ended before the kill is still archived";
  EXPECT_EQ(record->tool, "fake");
  EXPECT_FALSE(record->entries.empty());
  devices.closeAll();
  agent.type("quit");
  EXPECT_TRUE(agent.waitForLine("^stopped$", 30s)) << agent.printed();
}

}  // namespace
}  // namespace qv::app
