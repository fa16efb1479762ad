// The composed agent with the real pinned tools against the model stub, reached over loopback QUIC: the
// tools listed with their versions, qwen started in an agent terminal, its approval decided from the
// phone and its command run, its transcript, slash commands and state events, then stopped and resumed
// from the archive with its resume arguments; and gemini started from the phone, its reply in the transcript.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "AIService/AISessions.h"
#include "AIService/SessionArchive.h"
#include "RunningAgentAILive.h"
#include "contracts/TerminalContracts.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wire::MessageType;
using Kind = SessionKind;

TEST_F(RunningAgentAILive, QwenInAnAgentTerminalIsApprovedFromThePhoneAndResumedFromTheArchive) {
  const auto made = home.path() / "project" / "made";
  serve(test::qwen, nlohmann::json::array({test::touchStep(test::qwen.shellTool, made), {{"text", "Finished."}}}));
  auto [full, narrow] = start(domain::CapabilitySet::view);
  auto phone = devices.greeted(full);
  auto watcher = devices.greeted(narrow);

  // The tools found here, with the versions they report.
  auto tools = ask<contracts::AvailableToolsResponse>(*phone, MessageType::listAITools, "{}");
  ASSERT_TRUE(tools) << tools.error().text();
  // A tool answers its version within 2 s or is listed without one (node tools may take longer on a busy
  // machine); claude answers at once.
  for (const char* id : {"qwen", "gemini", "claude"})
    EXPECT_NE(std::ranges::find(tools->tools, std::string(id), &contracts::AIToolDTO::id), tools->tools.end()) << id;
  const auto claude = std::ranges::find(tools->tools, std::string("claude"), &contracts::AIToolDTO::id);
  ASSERT_NE(claude, tools->tools.end());
  EXPECT_EQ(claude->version, "2.1.349 (Claude Code)");
  auto states = devices.await(watcher->stream(MessageType::subscribeAISessionState, contracts::AcknowledgementDTO{}));
  ASSERT_TRUE(states) << states.error().text();

  auto started = ask<contracts::AISessionDTO>(
      *phone, MessageType::startAISession,
      R"({"tool":"qwen","workspace":")" + workspace.rawValue.text() + R"(","task":"make the file","token":"t"})");
  ASSERT_TRUE(started) << started.error().text();
  const auto id = started->id.text();
  ASSERT_TRUE(started->terminal);

  const auto asking = reaches(*phone, id, Kind::awaitingApproval, 180s);
  ASSERT_TRUE(asking && asking->state.approval) << screen(*started->terminal);
  EXPECT_FALSE(fs::exists(made));
  const auto approval = asking->state.approval->id.text();
  // The watcher may see, not decide.
  EXPECT_EQ(refusal(*watcher, MessageType::decideAIApproval,
                    R"({"session":")" + id + R"(","approval":")" + approval + R"(","decision":"approve","token":""})"),
            "NOT_PERMITTED_FOR_DEVICE");
  auto decided = ask<contracts::AcknowledgementDTO>(
      *phone, MessageType::decideAIApproval,
      R"({"session":")" + id + R"(","approval":")" + approval + R"(","decision":"approve","token":""})");
  ASSERT_TRUE(decided) << decided.error().text();
  for (int wait = 0; wait < 600 && !fs::exists(made); ++wait) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(fs::exists(made)) << "the approved command ran in the workspace";
  EXPECT_EQ(refusal(*phone, MessageType::decideAIApproval,
                    R"({"session":")" + id + R"(","approval":")" + approval + R"(","decision":"approve","token":""})"),
            "APPROVAL_NO_LONGER_VALID");

  auto transcript = devices.await(phone->stream(MessageType::aiTranscript, contracts::TranscriptRequest{started->id, {}}));
  ASSERT_TRUE(transcript) << transcript.error().text();
  // The screen's approval is in the transcript.
  std::string seen;
  EXPECT_TRUE(shows(**transcript, "touch", seen)) << seen;
  bool approvalSeen = false;
  for (int items = 0; items < 100 && !approvalSeen; ++items) {
    auto event = devices.await((*states)->nextItem<contracts::AISessionStateEvent>(60s), 70s);
    ASSERT_TRUE(event && *event);
    approvalSeen = (**event).session == started->id && (**event).state.kind == Kind::awaitingApproval;
  }
  EXPECT_TRUE(approvalSeen);

  auto commands = ask<contracts::SlashCommandsResponse>(*phone, MessageType::aiSlashCommands, R"({"session":")" + id + R"("})");
  ASSERT_TRUE(commands) << commands.error().text();
  EXPECT_EQ(commands->tool, "qwen");
  EXPECT_FALSE(commands->commands.empty());

  ASSERT_TRUE(ask<contracts::AcknowledgementDTO>(*phone, MessageType::stopAISession, R"({"session":")" + id + R"(","token":""})"));
  ASSERT_TRUE(reaches(*phone, id, Kind::stopped, 60s));

  // Resumed from the archive in a new terminal: with the conversation's key when the tool's store found
  // it, else the tool afresh with a notice that there was nothing to resume.
  auto archive = runtime->composition().aiArchive;
  std::optional<ai::ArchivedSession> record;
  for (int wait = 0; wait < 300 && !record; ++wait) {
    record = archive->session(started->id);
    if (!record) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(record) << "the stopped session is archived";
  auto resumed = ask<contracts::AISessionDTO>(*phone, MessageType::resumeAISession,
                                              R"({"session":")" + id + R"(","task":"and again","token":""})");
  ASSERT_TRUE(resumed) << resumed.error().text();
  ASSERT_TRUE(resumed->terminal);
  EXPECT_NE(resumed->id, started->id);
  const auto typed = screen(*resumed->terminal);
  if (record->resumeKey) {
    EXPECT_NE(typed.find("'qwen' '--resume' '" + *record->resumeKey + "'"), std::string::npos) << typed;
  } else {
    EXPECT_NE(typed.find("'qwen'\r\n"), std::string::npos) << typed;
  }
}

TEST_F(RunningAgentAILive, GeminiStartedFromThePhoneTakesItsTaskAndItsReplyReachesTheTranscript) {
  serve(test::gemini, nlohmann::json::array({{{"text", "Hello from the stub."}}}));
  auto [full, narrow] = start(domain::CapabilitySet::view);
  auto phone = devices.greeted(full);

  auto started = ask<contracts::AISessionDTO>(
      *phone, MessageType::startAISession,
      R"({"tool":"gemini","workspace":")" + workspace.rawValue.text() + R"(","task":"say hello","token":"t"})");
  ASSERT_TRUE(started) << started.error().text();
  ASSERT_TRUE(started->terminal);
  auto transcript = devices.await(phone->stream(MessageType::aiTranscript, contracts::TranscriptRequest{started->id, {}}));
  ASSERT_TRUE(transcript) << transcript.error().text();
  std::string seen;
  EXPECT_TRUE(shows(**transcript, "Hello from the stub.", seen)) << seen << screen(*started->terminal);
  EXPECT_TRUE(reaches(*phone, started->id.text(), Kind::awaitingInput, 120s)) << screen(*started->terminal);
  std::ifstream requests(home.path() / "requests.log");
  const std::string asked{std::istreambuf_iterator<char>(requests), {}};
  EXPECT_NE(asked.find("say hello"), std::string::npos) << "the task reached the model";
}

}  // namespace
}  // namespace qv::app
