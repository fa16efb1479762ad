// The ai request service over the real session registry with shell tools the tests script: its message
// table, what it refuses before and after the registry, sessions started, answered, followed, stopped and
// deleted, decisions held against the device's bits and the pending approval, images, slash commands
// and the state stream.
#include <gtest/gtest.h>

#include <algorithm>

#include "../../AIService/AISessionsFakes.h"
#include "AIService/SlashCommandSources.h"
#include "AgentCore/ai/AIAgentService.h"
#include "TestPictures.h"
#include "WireProtocol/WireCodec.h"
#include "contracts/AIErrors.h"
#include "contracts/AIRequestContracts.h"
#include "contracts/AITranscriptContracts.h"
#include "contracts/WatchTranscriptPage.h"
#include "platform/image/VipsImageCodec.h"

namespace qv::agent {
namespace {

using namespace std::chrono_literals;
using domain::CapabilitySet;
using wire::MessageType;
namespace ErrorCase = domain::AIServiceErrorCase;
using Kind = contracts::AISessionStateDTO::Kind;

// Asks for an approval of the risk its task names, says what it was told, then echoes every line.
constexpr const char* approvingTool =
    R"(echo "approve $1 exact touch made"; read answer; echo "say decided:$answer"; echo "ask next?"; )"
    R"(while read line; do echo "say got:$line"; echo "ask next?"; done)";

class AIAgentServiceTest : public ::testing::Test, public ai::testing::RegistryFixture {
 protected:
  AIAgentServiceTest() : RegistryFixture({}, false) {
    setup.idle = domain::IdleDetector{std::chrono::milliseconds(300), std::chrono::milliseconds(100)};
  }

  AIAgentService& service() {
    if (!service_) {
      sessions();
      AIAgentService::Parts parts;
      parts.executor = context.get_executor();
      parts.sessions = registry;
      parts.slashCommands = slashCommands;
      parts.imageCodec = std::make_shared<const platform::VipsImageCodec>();
      service_ = std::make_shared<AIAgentService>(std::move(parts));
    }
    return *service_;
  }
  ServiceRequest request(MessageType type, std::string json, CapabilitySet capabilities = CapabilitySet::all) {
    return ServiceRequest{type, Bytes::fromText(json), false,
                          SessionContext::make(domain::DeviceID("phone"), capabilities, ConnectionID{Uuid::random()}),
                          1, nullptr, {}};
  }
  ServiceOutcome call(MessageType type, std::string json, CapabilitySet capabilities = CapabilitySet::all) {
    return run(service().handle(request(type, std::move(json), capabilities)));
  }
  template <class T>
  static std::optional<T> answer(const ServiceOutcome& outcome) {
    const auto* response = std::get_if<ServiceOutcomeCase::response>(&outcome);
    if (!response) return std::nullopt;
    auto decoded = wire::WireCodec().decode<T>(response->payload.span());
    if (!decoded) return std::nullopt;
    return *decoded;
  }
  static std::optional<ServiceFailure> refusal(const ServiceOutcome& outcome) {
    const auto* failed = std::get_if<ServiceOutcomeCase::failure>(&outcome);
    if (!failed) return std::nullopt;
    return failed->failure;
  }
  // The next item of a streamed answer, for a generous while; none at its end or when none came.
  template <class T>
  std::optional<T> next(ServiceItemStream& items) {
    std::optional<T> item;
    bool ended = false;
    waitUntil([&] {
      auto taken = items.tryNext();
      if (!taken) return false;
      if (!*taken || !**taken) {
        ended = true;
        return true;
      }
      item = wire::WireCodec().decode<T>((**taken)->payload.span()).value();
      return true;
    });
    return ended ? std::nullopt : item;
  }
  std::string start(std::string task, std::string token = "not a uuid") {
    const auto started = answer<contracts::AISessionDTO>(call(
        MessageType::startAISession, R"({"tool":"fake","workspace":")" + workspace.rawValue.text() + R"(","task":")" +
                                         task + R"(","token":")" + token + R"("})"));
    EXPECT_TRUE(started);
    return started ? started->id.text() : std::string();
  }
  std::optional<contracts::AISessionDTO> listed(const std::string& id) {
    auto list = answer<contracts::ListAISessionsResponse>(call(MessageType::listAISessions, ""));
    if (!list) return std::nullopt;
    for (const auto& session : list->sessions)
      if (session.id.text() == id) return session;
    return std::nullopt;
  }
  // The listed session once it is in `kind`, for a generous while.
  std::optional<contracts::AISessionDTO> reaches(const std::string& id, Kind kind) {
    std::optional<contracts::AISessionDTO> found;
    waitUntil([&] {
      found = listed(id);
      return found && found->state.kind == kind;
    });
    return found && found->state.kind == kind ? found : std::nullopt;
  }
  bool logged(const std::string& line) {
    const auto records = logs->records();
    return std::any_of(records.begin(), records.end(), [&](const auto& record) { return record.message == line; });
  }

  std::shared_ptr<const ai::SlashCommandSources> slashCommands;

 private:
  std::shared_ptr<AIAgentService> service_;
};

TEST_F(AIAgentServiceTest, EachMessageTypeNeedsItsBitAndOnlyTheTakeOverASwitch) {
  struct Row {
    std::uint16_t type;
    std::uint32_t bit;
    bool needsSwitch;
  };
  const Row rows[] = {
      {0x0700, 0x1, false},   {0x0701, 0x1, false},   {0x0702, 0x400, false}, {0x0703, 0x1, false},
      {0x0704, 0x20, false},  {0x0705, 0x1, false},   {0x0706, 0x400, false}, {0x0707, 0x1, false},
      {0x0708, 0x1, false},   {0x0709, 0x400, false}, {0x070A, 0x1, false},   {0x070B, 0x400, true},
      {0x070C, 0x1, false},   {0x070D, 0x1, false},   {0x070E, 0x400, false}, {0x070F, 0x1, false},
  };
  for (const auto& row : rows) {
    const MessageType type{row.type};
    EXPECT_EQ(service().requiredCapability(type).rawValue, row.bit) << row.type;
    EXPECT_EQ(service().requiredAbility(type),
              row.needsSwitch ? std::optional(domain::AgentAbility::continueTerminalSessions) : std::nullopt)
        << row.type;
  }
  EXPECT_EQ(service().domain(), wire::ServiceDomain::ai);
  EXPECT_TRUE(std::holds_alternative<ServiceOutcomeCase::unsupported>(call(MessageType{0x0710}, "{}")));

  // Every registry failure: its own code, domain "ai", never retryable, nothing of its payload.
  const std::pair<domain::AIServiceError, std::string> failures[] = {
      {ErrorCase::toolNotAvailable{domain::AIToolID{"x"}}, "TOOL_NOT_AVAILABLE"},
      {ErrorCase::sessionNotFound{domain::AISessionID{Uuid::random()}}, "SESSION_NOT_FOUND"},
      {ErrorCase::sessionNotAwaitingInput{domain::AISessionStateCase::working{}}, "SESSION_NOT_AWAITING_INPUT"},
      {ErrorCase::approvalNoLongerValid{domain::ApprovalID{Uuid::random()}}, "APPROVAL_NO_LONGER_VALID"},
      {ErrorCase::approvalNotPermittedForDevice{domain::DeviceClass::fullClient}, "APPROVAL_NOT_PERMITTED_FOR_DEVICE"},
      {ErrorCase::launchFailed{domain::LaunchFailureReasonCase::systemError{5}}, "LAUNCH_FAILED"},
      {ErrorCase::tooManySessions{4}, "TOO_MANY_SESSIONS"},
      {ErrorCase::conversationGone{}, "CONVERSATION_GONE"},
      {ErrorCase::toolDidNotStop{}, "TOOL_DID_NOT_STOP"},
  };
  for (const auto& [error, code] : failures)
    EXPECT_EQ(AIAgentService::failure(error), (ServiceFailure{code, "ai", false, std::nullopt})) << code;
  EXPECT_EQ(AIAgentService::failure(contracts::AIErrorCode::imageUnavailable),
            (ServiceFailure{"IMAGE_UNAVAILABLE", "ai", false, std::nullopt}));
}

TEST_F(AIAgentServiceTest, ListsReadNoPayloadAndMalformedRequestsNeverReachTheRegistry) {
  for (const auto* payload : {"", "[1,2]", "not json"}) {
    EXPECT_TRUE(answer<contracts::AvailableToolsResponse>(call(MessageType::listAITools, payload))) << payload;
    EXPECT_TRUE(answer<contracts::ListAISessionsResponse>(call(MessageType::listAISessions, payload))) << payload;
    EXPECT_TRUE(answer<contracts::ListArchivedSessionsResponse>(call(MessageType::aiSessionArchive, payload))) << payload;
    EXPECT_TRUE(answer<contracts::ListTerminalConversationsResponse>(call(MessageType::listTerminalConversations, payload)))
        << payload;
  }
  const auto id = Uuid::random().text();
  std::string manyIDs;
  for (int index = 0; index < 201; ++index) manyIDs += (index ? ",\"" : "\"") + Uuid::random().text() + "\"";
  const std::pair<MessageType, std::string> malformed[] = {
      {MessageType::startAISession, R"({"tool":"fake","task":"t","token":""})"},
      {MessageType::startAISession, R"({"tool":"fake","workspace":"nowhere","task":"t","token":""})"},
      {MessageType::resumeAISession, R"({"session":")" + id + R"(","token":""})"},
      {MessageType::answerAISession, R"({"session":")" + id + R"(","text":5,"token":""})"},
      {MessageType::decideAIApproval, R"({"session":")" + id + R"(","approval":")" + id + R"(","decision":"maybe","token":""})"},
      {MessageType::stopAISession, "not json"},
      {MessageType::takeOverTerminalConversation, R"({"startedAt":0,"token":""})"},
      {MessageType::deleteEndedAISessions, R"({"sessions":[],"token":""})"},
      {MessageType::deleteEndedAISessions, R"({"sessions":[)" + manyIDs + R"(],"token":""})"},
      {MessageType::aiTranscriptImage, R"({"session":")" + id + R"(","entry":")" + id + R"(","index":-1})"},
      {MessageType::aiSlashCommands, R"({"session":"x"})"},
      {MessageType::aiTranscript, R"({"cursor":")" + id + R"("})"},
      {MessageType::aiTranscriptPage, R"({"session":")" + id + R"(","before":"the last"})"},
  };
  for (const auto& [type, json] : malformed)
    EXPECT_EQ(refusal(call(type, json)), ServiceFailure::malformedMessage) << type.rawValue << " " << json;
  EXPECT_EQ(run(sessions().sessionCount()), 0);

  // Exactly 200 reach the registry, which removes what it does not run.
  manyIDs = manyIDs.substr(manyIDs.find(',') + 1);
  const auto deleted = answer<contracts::DeleteAISessionsResponse>(
      call(MessageType::deleteEndedAISessions, R"({"sessions":[)" + manyIDs + R"(],"token":"t"})"));
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->removed.size(), 200u);
  EXPECT_TRUE(logged("AI session records deleted: 200, kept running: 0"));
}

TEST_F(AIAgentServiceTest, ASessionIsStartedAnsweredFollowedStoppedAndItsRecordsDeleted) {
  const auto id = start("tidy up");
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(logged("AI session started, tier generic"));
  EXPECT_TRUE(reaches(id, Kind::awaitingInput));

  auto outcome = call(MessageType::aiTranscript, R"({"session":")" + id + R"("})");
  auto* stream = std::get_if<ServiceOutcomeCase::stream>(&outcome);
  ASSERT_TRUE(stream);
  const auto first = next<contracts::TranscriptEntryDTO>(stream->items);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "task:tidy up");

  const std::string answered = R"({"session":")" + id + R"(","text":"héllo","token":"x"})";
  ASSERT_TRUE(answer<contracts::AcknowledgementDTO>(call(MessageType::answerAISession, answered)));
  EXPECT_TRUE(logged("answer to session " + id.substr(0, 8) + " from fullClient: 5 characters"));
  bool heard = false;
  while (!heard) {
    auto entry = next<contracts::TranscriptEntryDTO>(stream->items);
    ASSERT_TRUE(entry) << "the stream ended before the reply";
    heard = entry->text == "got:héllo";
  }

  // The watch's page: the newest messages, then the ones before a message it has.
  const auto page = answer<contracts::WatchTranscriptPage>(call(MessageType::aiTranscriptPage, R"({"session":")" + id + R"("})"));
  ASSERT_TRUE(page);
  ASSERT_FALSE(page->messages.empty());
  EXPECT_EQ(page->messages.back().text, "got:héllo");
  EXPECT_FALSE(page->question);
  EXPECT_FALSE(page->session);
  const auto earlier = answer<contracts::WatchTranscriptPage>(call(
      MessageType::aiTranscriptPage, R"({"session":")" + id + R"(","before":")" + page->messages.back().id.text() + R"("})"));
  ASSERT_TRUE(earlier);
  EXPECT_EQ(earlier->messages.size(), page->messages.size() - 1);
  EXPECT_EQ(refusal(call(MessageType::aiTranscriptPage, R"({"session":")" + Uuid::random().text() + R"("})")),
            AIAgentService::failure(ErrorCase::sessionNotFound{}));

  // A live session is kept by a deletion; once stopped it leaves the registry and the archive.
  const std::string deletion = R"({"sessions":[")" + id + R"("],"token":""})";
  auto kept = answer<contracts::DeleteAISessionsResponse>(call(MessageType::deleteEndedAISessions, deletion));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->running.size(), 1u);
  EXPECT_TRUE(kept->removed.empty());
  ASSERT_TRUE(answer<contracts::AcknowledgementDTO>(
      call(MessageType::stopAISession, R"({"session":")" + id + R"(","token":""})")));
  ASSERT_TRUE(waitUntil([&] { return archive->session(*Uuid::parse(id)).has_value(); }));
  auto archived = answer<contracts::ListArchivedSessionsResponse>(call(MessageType::aiSessionArchive, ""));
  ASSERT_TRUE(archived);
  auto deleted = answer<contracts::DeleteAISessionsResponse>(call(MessageType::deleteEndedAISessions, deletion));
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->removed, std::vector<Uuid>{*Uuid::parse(id)});
  EXPECT_FALSE(archive->session(*Uuid::parse(id)));

  // Failures of the registry come back in domain "ai"; a transcript of an unknown session is no stream.
  const auto unknown = Uuid::random().text();
  EXPECT_EQ(refusal(call(MessageType::answerAISession, R"({"session":")" + unknown + R"(","text":"","token":""})")),
            AIAgentService::failure(ErrorCase::sessionNotFound{}));
  EXPECT_TRUE(logged("the answer to session " + unknown.substr(0, 8) + " was rejected: SESSION_NOT_FOUND"));
  EXPECT_EQ(refusal(call(MessageType::aiTranscript, R"({"session":")" + unknown + R"("})")),
            AIAgentService::failure(ErrorCase::sessionNotFound{}));
  adapter->installed = false;
  EXPECT_EQ(refusal(call(MessageType::startAISession, R"({"tool":"fake","workspace":")" + workspace.rawValue.text() +
                                                          R"(","task":"","token":""})")),
            AIAgentService::failure(ErrorCase::toolNotAvailable{}));
  EXPECT_TRUE(logged("AI session did not start: TOOL_NOT_AVAILABLE"));
}

TEST_F(AIAgentServiceTest, DecisionsAreHeldAgainstTheDevicesBitsAndThePendingApproval) {
  adapter = std::make_shared<ai::testing::ShellAdapter>(approvingTool);
  useAdapters({adapter});
  const auto delegatedLow = CapabilitySet(0x1 | 0x2 | 0x4);
  struct Case {
    std::string risk;
    CapabilitySet capabilities;
    std::string decision;
    bool staleApproval;
    std::optional<ServiceFailure> refused;
    std::string line;
  };
  const auto denied = ServiceFailure::notPermittedForDevice;
  const auto stale = AIAgentService::failure(ErrorCase::approvalNoLongerValid{});
  const Case cases[] = {
      {"low", delegatedLow, "approve", false, std::nullopt, "the decision was applied"},
      {"medium", delegatedLow, "approve", false, denied, "the decision is not permitted: risk medium for delegated"},
      {"medium", delegatedLow, "reject", false, std::nullopt, "the decision was applied"},
      {"high", CapabilitySet(0x1 | 0x10), "reject", false, denied, "the rejection is not permitted for delegated"},
      // The bits allow it; the session leaves high-risk approvals to a full client.
      {"high", CapabilitySet(0x1 | 0x10), "approve", false,
       AIAgentService::failure(ErrorCase::approvalNotPermittedForDevice{}),
       "the decision was rejected: APPROVAL_NOT_PERMITTED_FOR_DEVICE"},
      {"high", CapabilitySet::all, "approve", true, stale, "the decision is stale: pending approval is another"},
      {"high", CapabilitySet::all, "approve", false, std::nullopt, "the decision was applied"},
  };
  for (const auto& each : cases) {
    const auto label = each.risk + " " + each.decision + " " + std::to_string(each.capabilities.rawValue);
    const auto id = start(each.risk);
    const auto waiting = reaches(id, Kind::awaitingApproval);
    ASSERT_TRUE(waiting && waiting->state.approval) << label;
    const auto approval = each.staleApproval ? Uuid::random() : waiting->state.approval->id;
    const std::string decide = R"({"session":")" + id + R"(","approval":")" + approval.text() + R"(","decision":")" +
                               each.decision + R"(","token":""})";
    EXPECT_EQ(refusal(call(MessageType::decideAIApproval, decide, each.capabilities)), each.refused) << label;
    EXPECT_TRUE(logged("decision " + each.decision + " for session " + id.substr(0, 8) + " from " +
                       (each.capabilities == CapabilitySet::all ? "fullClient" : "delegated")))
        << label;
    EXPECT_TRUE(logged(each.line)) << label;
    if (each.refused) {
      EXPECT_TRUE(listed(id)->state.kind == Kind::awaitingApproval) << label << ": a refusal leaves the approval waiting";
    } else {
      EXPECT_TRUE(reaches(id, Kind::awaitingInput)) << label;
    }
    ASSERT_TRUE(answer<contracts::AcknowledgementDTO>(
        call(MessageType::stopAISession, R"({"session":")" + id + R"(","token":""})")));
  }
  const auto nobody = Uuid::random().text();
  EXPECT_EQ(refusal(call(MessageType::decideAIApproval, R"({"session":")" + nobody + R"(","approval":")" + nobody +
                                                            R"(","decision":"approve","token":""})")),
            stale);
  EXPECT_TRUE(logged("the decision is stale: pending approval is none"));
}

TEST_F(AIAgentServiceTest, AnEntryOffersTheImagesADeviceCanFetchUnderTheirPositions) {
  const auto id = start("look");
  ASSERT_TRUE(reaches(id, Kind::awaitingInput));
  auto session = run(sessions().toolSession(domain::AISessionID{*Uuid::parse(id)}));
  ASSERT_TRUE(session);
  const domain::EntryID entry{Uuid::random()};
  const auto png = testing::picture(1200, 800);
  ai::RecordImages images;
  images[entry] = {ai::RecordImage{std::nullopt, "image/png", "/elsewhere/shot.png"},
                   ai::RecordImage{png.data, "image/png", std::nullopt},
                   ai::RecordImage{std::vector<std::uint8_t>{1, 2, 3}, "image/JPEG", std::nullopt}};
  run(session->ingestRecord({domain::TranscriptEntryCase::assistantMessage{entry, "see", false, clock->now()}},
                            std::move(images), true));

  auto outcome = call(MessageType::aiTranscript, R"({"session":")" + id + R"("})");
  auto* stream = std::get_if<ServiceOutcomeCase::stream>(&outcome);
  ASSERT_TRUE(stream);
  std::optional<contracts::TranscriptEntryDTO> shown;
  while (!shown) {
    auto each = next<contracts::TranscriptEntryDTO>(stream->items);
    ASSERT_TRUE(each);
    if (each->id == entry.rawValue) shown = each;
  }
  // The file outside every workspace, without inline bytes, is left out; the others keep their index.
  ASSERT_TRUE(shown->images);
  const std::vector<contracts::TranscriptImageDTO> offered{{1, std::nullopt, std::nullopt, "image-2.png"},
                                                           {2, std::nullopt, std::nullopt, "image-3.png"}};
  EXPECT_EQ(*shown->images, offered);

  const auto ask = [&](int index, CapabilitySet capabilities) {
    return call(MessageType::aiTranscriptImage, R"({"session":")" + id + R"(","entry":")" + entry.rawValue.text() +
                                                    R"(","index":)" + std::to_string(index) + "}",
                capabilities);
  };
  const auto unavailable = AIAgentService::failure(contracts::AIErrorCode::imageUnavailable);
  EXPECT_EQ(refusal(ask(0, CapabilitySet::all)), unavailable);
  EXPECT_EQ(refusal(ask(3, CapabilitySet::all)), unavailable);
#if !defined(__SANITIZE_THREAD__)
  // libvips scales the images; its threads are left to the builds without the thread sanitizer.
  EXPECT_EQ(refusal(ask(2, CapabilitySet::all)), unavailable) << "bytes that are no image";
  const auto reduced = answer<contracts::TranscriptImageResponse>(ask(1, CapabilitySet::view));
  ASSERT_TRUE(reduced);
  EXPECT_EQ(std::max(reduced->pixelWidth, reduced->pixelHeight), 600);
  EXPECT_LE(reduced->data.size(), 655360u);
  const auto full = answer<contracts::TranscriptImageResponse>(ask(1, CapabilitySet::view | CapabilitySet::files));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->pixelWidth, 1200);
#endif
}

TEST_F(AIAgentServiceTest, SlashCommandsAreTheFirstFiveHundredOfTheSessionsTool) {
  std::vector<ai::SlashCommand> many;
  for (int index = 0; index < 600; ++index) many.push_back({"command" + std::to_string(index), {}, {}, {}});
  slashCommands = std::make_shared<const ai::SlashCommandSources>(
      temporary.path(), ai::SlashCommandSources::Limits{},
      std::map<std::string, std::vector<ai::SlashCommand>>{{"fake", many}});
  EXPECT_EQ(refusal(call(MessageType::aiSlashCommands, R"({"session":")" + Uuid::random().text() + R"("})")),
            AIAgentService::failure(ErrorCase::sessionNotFound{}));
  const auto id = start("t");
  const auto listed = answer<contracts::SlashCommandsResponse>(
      call(MessageType::aiSlashCommands, R"({"session":")" + id + R"("})"));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->tool, "fake");
  ASSERT_EQ(listed->commands.size(), 500u);
  EXPECT_EQ(listed->commands.back().name, "command499");
  EXPECT_EQ(listed->commands.front().origin, "builtIn");
}

TEST_F(AIAgentServiceTest, EachSubscriptionHearsEveryStateChangeFromItsRequestOn) {
  const auto before = start("earlier");
  ASSERT_TRUE(reaches(before, Kind::awaitingInput));
  auto first = call(MessageType::subscribeAISessionState, "ignored");
  auto second = call(MessageType::subscribeAISessionState, "");
  auto* one = std::get_if<ServiceOutcomeCase::stream>(&first);
  auto* two = std::get_if<ServiceOutcomeCase::stream>(&second);
  ASSERT_TRUE(one && two);
  settle();
  EXPECT_FALSE(one->items.tryNext()) << "nothing from before the subscription";

  ASSERT_TRUE(answer<contracts::AcknowledgementDTO>(
      call(MessageType::stopAISession, R"({"session":")" + before + R"(","token":""})")));
  for (auto* stream : {one, two}) {
    std::optional<contracts::AISessionStateEvent> event;
    while (!event || event->state.kind != Kind::stopped) {
      event = next<contracts::AISessionStateEvent>(stream->items);
      ASSERT_TRUE(event);
      EXPECT_EQ(event->session.text(), before);
    }
  }
}

}  // namespace
}  // namespace qv::agent
