// The composed agent's ai domain reached by simulated devices over loopback QUIC: every refusal a device
// can meet, a tool the owner added run in an agent terminal (started, followed, answered, stopped,
// archived and deleted), the state subscription, and the access journal's rows of it all.
#include "RunningAgentAI.h"
#include "contracts/AITranscriptContracts.h"
#include "contracts/TerminalContracts.h"

namespace qv::app {
namespace {

using namespace std::chrono_literals;
using wire::MessageType;
using Kind = SessionKind;

// Asks a question, then answers every line it reads with another question.
constexpr const char* fakeTool = R"(#!/bin/sh
printf 'Which part should I tidy?\n'
while IFS= read -r line; do
  printf 'Tidied %s. Anything else?\n' "$line"
done
)";

TEST_F(RunningAgentAI, EachRefusalOfTheAIDomainReachesTheDevice) {
  auto [full, narrow] = start(domain::CapabilitySet(0x1 | 0x2 | 0x4));
  auto phone = devices.greeted(full);
  auto watch = devices.greeted(narrow);
  const auto unknown = Uuid::random().text();
  const std::string startRequest =
      R"({"tool":"nosuch","workspace":")" + workspace.rawValue.text() + R"(","task":"t","token":"t"})";
  const std::string takeOver = R"({"pid":999999,"startedAt":0,"token":"t","folder":"src","host":"kitty"})";

  EXPECT_EQ(refusal(*watch, MessageType::startAISession, startRequest), "NOT_PERMITTED_FOR_DEVICE");
  EXPECT_EQ(refusal(*watch, MessageType::answerAISession, R"({"session":")" + unknown + R"(","text":"","token":""})"),
            "NOT_PERMITTED_FOR_DEVICE");
  background.await(model->setAbility(domain::AgentAbility::continueTerminalSessions, false));
  EXPECT_EQ(refusal(*phone, MessageType::takeOverTerminalConversation, takeOver), "DISABLED_ON_MAC");
  background.await(model->setAbility(domain::AgentAbility::continueTerminalSessions, true));
  EXPECT_EQ(refusal(*phone, MessageType::takeOverTerminalConversation, takeOver), "CONVERSATION_GONE");
  EXPECT_EQ(refusal(*phone, MessageType::startAISession, R"({"tool":"nosuch"})"), "MALFORMED_MESSAGE");
  EXPECT_EQ(refusal(*phone, MessageType::startAISession, startRequest), "TOOL_NOT_AVAILABLE");
  EXPECT_EQ(refusal(*phone, MessageType::stopAISession, R"({"session":")" + unknown + R"(","token":""})"),
            "SESSION_NOT_FOUND");
  EXPECT_EQ(refusal(*phone, MessageType::decideAIApproval,
                    R"({"session":")" + unknown + R"(","approval":")" + unknown + R"(","decision":"approve","token":""})"),
            "APPROVAL_NO_LONGER_VALID");
  EXPECT_EQ(refusal(*watch, MessageType::decideAIApproval,
                    R"({"session":")" + unknown + R"(","approval":")" + unknown + R"(","decision":"approve","token":""})"),
            "APPROVAL_NO_LONGER_VALID")
      << "the decision itself needs only the view bit at the registry";
  EXPECT_EQ(refusal(*phone, MessageType::aiTranscriptImage,
                    R"({"session":")" + unknown + R"(","entry":")" + unknown + R"(","index":0})"),
            "IMAGE_UNAVAILABLE");
  EXPECT_EQ(refusal(*phone, MessageType::aiSlashCommands, R"({"session":")" + unknown + R"("})"), "SESSION_NOT_FOUND");

  auto archive = ask<contracts::ListArchivedSessionsResponse>(*phone, MessageType::aiSessionArchive, "");
  ASSERT_TRUE(archive) << archive.error().text();
  EXPECT_TRUE(archive->sessions.empty());
  auto tools = ask<contracts::AvailableToolsResponse>(*watch, MessageType::listAITools, "{}");
  ASSERT_TRUE(tools) << tools.error().text();

  const auto records = aiRecords();
  // The refused take-over names the folder and the terminal application the device gave.
  const auto takeOverRecord = std::find_if(records.begin(), records.end(), [](const agent::AccessRecord& record) {
    return record.operation == MessageType::takeOverTerminalConversation &&
           !std::holds_alternative<agent::AccessOutcomeCase::succeeded>(record.outcome) && record.subject &&
           record.subject->path;
  });
  ASSERT_NE(takeOverRecord, records.end()) << records.size();
  ASSERT_TRUE(takeOverRecord->subject);
  EXPECT_EQ(takeOverRecord->subject->path, "src");
  EXPECT_EQ(takeOverRecord->subject->detail, "kitty");
}

TEST_F(RunningAgentAI, AToolTheOwnerAddedRunsInAnAgentTerminalAndIsFollowedAnsweredAndStopped) {
  addFakeTool(fakeTool);
  auto [full, narrow] = start(domain::CapabilitySet::view);
  auto phone = devices.greeted(full);
  auto watcher = devices.greeted(narrow);
  auto states = devices.await(watcher->stream(MessageType::subscribeAISessionState, contracts::AcknowledgementDTO{}));
  ASSERT_TRUE(states) << states.error().text();

  auto started = ask<contracts::AISessionDTO>(
      *phone, MessageType::startAISession,
      R"({"tool":"fake","workspace":")" + workspace.rawValue.text() + R"(","task":"the kitchen","token":"t"})");
  ASSERT_TRUE(started) << started.error().text();
  const auto id = started->id.text();
  ASSERT_TRUE(started->terminal) << "the tool runs in an agent terminal of the workspace";
  EXPECT_EQ(background.await(runtime->composition().terminals->count()), 1);
  ASSERT_TRUE(reaches(*phone, id, Kind::awaitingInput));

  auto transcript = devices.await(phone->stream(MessageType::aiTranscript, contracts::TranscriptRequest{started->id, {}}));
  ASSERT_TRUE(transcript) << transcript.error().text();
  auto heard = [&](const std::string& text) {
    for (int items = 0; items < 200; ++items) {
      auto entry = devices.await((*transcript)->nextItem<contracts::TranscriptEntryDTO>(30s));
      if (!entry || !*entry) return false;
      if ((**entry).text && (**entry).text->find(text) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(heard("Tidied the kitchen"));
  auto answered = ask<contracts::AcknowledgementDTO>(
      *phone, MessageType::answerAISession, R"({"session":")" + id + R"(","text":"the hall","token":"t"})");
  ASSERT_TRUE(answered) << answered.error().text();
  EXPECT_TRUE(heard("Tidied the hall"));

  // The state subscription of the other device heard the session start.
  bool saw = false;
  for (int items = 0; items < 50 && !saw; ++items) {
    auto event = devices.await((*states)->nextItem<contracts::AISessionStateEvent>(30s));
    ASSERT_TRUE(event && *event);
    saw = (**event).session == started->id;
  }
  EXPECT_TRUE(saw);

  ASSERT_TRUE(ask<contracts::AcknowledgementDTO>(*phone, MessageType::stopAISession,
                                                 R"({"session":")" + id + R"(","token":"t"})"));
  std::optional<contracts::AISessionDTO> archived;
  for (int attempt = 0; attempt < 300 && !archived; ++attempt) {
    auto listed = ask<contracts::ListArchivedSessionsResponse>(*phone, MessageType::aiSessionArchive, "");
    if (listed && !listed->sessions.empty()) archived = listed->sessions.front();
    if (!archived) std::this_thread::sleep_for(100ms);
  }
  // Ended sessions stay listed among the current ones; the archive holds those no longer held.
  auto deleted = ask<contracts::DeleteAISessionsResponse>(*phone, MessageType::deleteEndedAISessions,
                                                          R"({"sessions":[")" + id + R"("],"token":"t"})");
  ASSERT_TRUE(deleted) << deleted.error().text();
  EXPECT_EQ(deleted->removed, std::vector<Uuid>{started->id});

  // The journal names the tool and workspace of the start, and completes later requests about the session.
  const auto records = aiRecords();
  auto operation = [&records](MessageType type) {
    return std::find_if(records.begin(), records.end(),
                        [type](const agent::AccessRecord& record) { return record.operation == type; });
  };
  ASSERT_NE(operation(MessageType::startAISession), records.end());
  EXPECT_EQ(operation(MessageType::startAISession)->subject->detail, "fake");
  EXPECT_EQ(operation(MessageType::startAISession)->subject->workspace, workspace.rawValue.text());
  ASSERT_NE(operation(MessageType::answerAISession), records.end());
  const auto& answer = *operation(MessageType::answerAISession)->subject;
  EXPECT_EQ(answer.reference, id);
  EXPECT_EQ(answer.workspace, workspace.rawValue.text());
  EXPECT_EQ(answer.detail, "Fake Tool");
}

}  // namespace
}  // namespace qv::app
