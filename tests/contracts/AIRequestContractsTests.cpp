// The AI area's wire errors, requests and listings: codes, the device-side failure, terminal
// conversations, state events, tokens, the decision check, deletion and slash commands.
#include <gtest/gtest.h>

#include "ContractTestSupport.h"
#include "contracts/AIErrors.h"
#include "contracts/AIRequestContracts.h"
#include "contracts/AIServicePort.h"
#include "domain/ProtocolVersion.h"

namespace qv::contracts {
namespace {

using namespace std::chrono_literals;
using testing::fromJson;
using testing::jsonText;
namespace failure = domain::AIServiceErrorCase;

TEST(AIErrorCode, EveryFailureHasItsCodeWithoutDetails) {
  const std::vector<std::pair<domain::AIServiceError, std::string_view>> cases = {
      {failure::toolNotAvailable{domain::AIToolID{"x"}}, "TOOL_NOT_AVAILABLE"},
      {failure::sessionNotFound{}, "SESSION_NOT_FOUND"},
      {failure::sessionNotAwaitingInput{domain::AISessionStateCase::working{}}, "SESSION_NOT_AWAITING_INPUT"},
      {failure::approvalNoLongerValid{}, "APPROVAL_NO_LONGER_VALID"},
      {failure::approvalNotPermittedForDevice{}, "APPROVAL_NOT_PERMITTED_FOR_DEVICE"},
      {failure::launchFailed{domain::LaunchFailureReasonCase::executableNotFound{}}, "LAUNCH_FAILED"},
      {failure::tooManySessions{8}, "TOO_MANY_SESSIONS"},
      {failure::conversationGone{}, "CONVERSATION_GONE"},
      {failure::toolDidNotStop{}, "TOOL_DID_NOT_STOP"},
  };
  for (const auto& [error, code] : cases) {
    const auto payload = aiErrorPayload(error);
    EXPECT_EQ(payload.code, code);
    EXPECT_EQ(payload.domain, "ai");
    EXPECT_FALSE(payload.retryable);
    EXPECT_EQ(payload.details, std::nullopt);
  }
  EXPECT_EQ(aiErrorPayload(AIErrorCode::imageUnavailable).code, "IMAGE_UNAVAILABLE");
}

TEST(RemoteAIError, ConvertsIntoTheUmbrellaFailure) {
  using namespace domain;
  const RemoteAIError service = RemoteAIErrorCase::service{failure::tooManySessions{3}};
  EXPECT_EQ(domainFailure(service), DomainFailure{DomainFailureCase::ai{failure::tooManySessions{3}}});
  EXPECT_EQ(serviceError(service), AIServiceError{failure::tooManySessions{3}});
  EXPECT_EQ(serviceError(RemoteAIErrorCase::unavailable{}), std::nullopt);
  EXPECT_EQ(domainFailure(RemoteAIErrorCase::unavailable{}),
            DomainFailure{DomainFailureCase::connection{ConnectionFailureCase::agentOffline{}}});
  const DomainFailure incompatible = DomainFailureCase::connection{
      ConnectionFailureCase::incompatibleProtocol{ProtocolVersion::current, ProtocolVersion::current}};
  EXPECT_EQ(domainFailure(RemoteAIErrorCase::incompatible{}), incompatible);
  EXPECT_EQ(domainFailure(RemoteAIErrorCase::disabledOnMac{}),
            DomainFailure{DomainFailureCase::disabledOnMac{}});
  EXPECT_NE(RemoteAIError{RemoteAIErrorCase::disabledOnMac{}},
            RemoteAIError{RemoteAIErrorCase::disabledOnMac{"ai"}});
}

TEST(TerminalConversationDTO, IdentityActivityAndConversion) {
  auto conversation = [](std::int32_t pid, qv::Timestamp started) {
    TerminalConversationDTO dto;
    dto.pid = pid;
    dto.startedAt = started;
    return dto;
  };
  const auto epoch = qv::timestampFromMicroseconds(0);
  EXPECT_EQ(conversation(812, epoch + 1250ms).id(), "812@1250");
  EXPECT_EQ(conversation(812, epoch + 62500us).id(), "812@63");
  EXPECT_EQ(conversation(812, epoch - 62500us).id(), "812@-63");
  EXPECT_EQ(conversation(-5, epoch).id(), "-5@0");
  EXPECT_EQ(conversation(1, epoch + 100us).id(), conversation(1, epoch + 200us).id());

  const std::vector<std::pair<std::string, domain::ToolActivity>> activities = {
      {"busy", domain::ToolActivity::busy},
      {"idle", domain::ToolActivity::idle},
      {"Busy", domain::ToolActivity::unknown},
      {"", domain::ToolActivity::unknown},
      {"unknown", domain::ToolActivity::unknown}};
  for (const auto& [text, activity] : activities) {
    auto dto = conversation(1, epoch);
    dto.activity = text;
    EXPECT_EQ(dto.toolActivity(), activity) << text;
  }

  const domain::TerminalConversation found{
      {812, epoch + 1250ms},
      {domain::AIToolID{"helper"}, "Helper", std::nullopt, domain::AIToolCapabilities::generic},
      domain::WorkspaceID{qv::Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF").value()},
      "/home/me/app",
      std::nullopt,
      domain::ToolActivity::busy};
  EXPECT_EQ(jsonText(toDTO(found)), testing::golden("ai", "TerminalConversationDTO.noHost"));
  EXPECT_EQ(toDTO(found).terminalProcess(), found.id);
}

TEST(AISessionStateEvent, FromDomainEvents) {
  const domain::AISessionID session;
  const domain::AISessionEvent event(
      session, domain::AISessionStateCase::awaitingInput{domain::SessionWordingCase::tool{"Next?"}},
      domain::AISessionPause::turnEnded, qv::timestampFromMicroseconds(5), 4, "Parser");
  const auto dto = toDTO(event);
  EXPECT_EQ(dto.session, session.rawValue);
  EXPECT_EQ(dto.state.pause, AISessionStateDTO::Pause::turnEnded);
  EXPECT_EQ(dto.title, "Parser");
  EXPECT_NE(toDTO(event.withTitle(std::nullopt)), dto);
  EXPECT_EQ(jsonText(toDTO(event.withTitle(std::nullopt))).find("title"), std::string::npos);
}

TEST(AIRequests, TokensDeletionAndSlashCommands) {
  const auto uuid = qv::Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").value();
  EXPECT_EQ(operationToken("e621e1f8-c36c-495a-93fc-0c247a3e6e5f").rawValue, uuid);
  EXPECT_NE(operationToken("word"), operationToken("word"));
  EXPECT_NE(operationToken(""), operationToken(""));

  DeleteAISessionsRequest deletion{{}, "t"};
  EXPECT_FALSE(deletion.isValid());
  deletion.sessions.assign(200, uuid);
  EXPECT_TRUE(deletion.isValid());
  deletion.sessions.push_back(uuid);
  EXPECT_FALSE(deletion.isValid());
  const domain::AISessionID running{qv::Uuid::random()};
  const domain::AISessionID gone{qv::Uuid::random()};
  EXPECT_EQ(toDTO(AISessionDeletion{{gone}, {running}}),
            (DeleteAISessionsResponse{{gone.rawValue}, {running.rawValue}}));

  EXPECT_EQ(jsonText(SlashCommandDTO::make("compact", std::nullopt, std::nullopt,
                                           SlashCommandDTO::Origin::builtIn)),
            testing::golden("ai", "SlashCommandDTO.bare"));
  const auto custom = fromJson<SlashCommandDTO>(testing::golden("ai", "SlashCommandDTO.unknownOrigin"));
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->origin, "team");
  EXPECT_EQ(qv::fromRaw<SlashCommandDTO::Origin>(custom->origin), std::nullopt);
  EXPECT_TRUE(custom->isCustom());
  std::vector<SlashCommand> many;
  for (int index = 0; index < 600; ++index)
    many.push_back({"c" + std::to_string(index), {}, {}, SlashCommandDTO::Origin::user});
  const auto response = slashCommandsResponse(domain::AIToolID{"helper"}, many);
  EXPECT_EQ(response.commands.size(), 500u);
  EXPECT_EQ(response.commands.back().name, "c499");
  EXPECT_EQ(response.tool, "helper");
}

TEST(AIRequests, DecisionCheckAgainstCapabilities) {
  using domain::ApprovalRisk;
  using domain::CapabilitySet;
  const domain::ApprovalID waiting;
  auto pending = [&](ApprovalRisk risk) {
    return std::optional(domain::ApprovalRequest{waiting, domain::ProposedActionCase::other{"x"}, "x", risk,
                                                 domain::DetectionConfidence::exact, std::nullopt});
  };
  auto decide = [&](ApprovalDecisionDTO decision, qv::Uuid approval = qv::Uuid{}) {
    return DecideRequest{qv::Uuid::random(), approval == qv::Uuid{} ? waiting.rawValue : approval, decision,
                         "t"};
  };
  const auto none = std::optional<DecisionRefusal>{};
  // capability bits, risk of the waiting approval, refusal of an approve, refusal of a reject
  const std::vector<
      std::tuple<std::uint32_t, ApprovalRisk, std::optional<DecisionRefusal>, std::optional<DecisionRefusal>>>
      cases = {
          {0x4, ApprovalRisk::low, none, DecisionRefusal::notPermittedForDevice},
          {0x2, ApprovalRisk::low, DecisionRefusal::notPermittedForDevice, none},
          {0x8, ApprovalRisk::medium, none, DecisionRefusal::notPermittedForDevice},
          {0x4 | 0x10, ApprovalRisk::medium, DecisionRefusal::notPermittedForDevice,
           DecisionRefusal::notPermittedForDevice},
          {0x10 | 0x2, ApprovalRisk::high, none, none},
          {0x8 | 0x4, ApprovalRisk::high, DecisionRefusal::notPermittedForDevice,
           DecisionRefusal::notPermittedForDevice},
      };
  for (const auto& [bits, risk, approving, rejecting] : cases) {
    SCOPED_TRACE(bits);
    const CapabilitySet capabilities(bits);
    EXPECT_EQ(refusal(decide(ApprovalDecisionDTO::approve), pending(risk), capabilities), approving);
    EXPECT_EQ(refusal(decide(ApprovalDecisionDTO::reject), pending(risk), capabilities), rejecting);
  }
  const CapabilitySet everything(0x7FF);
  EXPECT_EQ(refusal(decide(ApprovalDecisionDTO::approve), std::nullopt, everything),
            DecisionRefusal::approvalNoLongerValid);
  EXPECT_EQ(refusal(decide(ApprovalDecisionDTO::approve, qv::Uuid::random()), pending(ApprovalRisk::low),
                    everything),
            DecisionRefusal::approvalNoLongerValid);
  EXPECT_EQ(refusal(decide(ApprovalDecisionDTO::reject), std::nullopt, everything), std::nullopt);
  EXPECT_NE(decide(ApprovalDecisionDTO::approve).decision, decide(ApprovalDecisionDTO::reject).decision);
}

}  // namespace
}  // namespace qv::contracts
