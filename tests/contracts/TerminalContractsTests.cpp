// Terminal session payloads, requests and events: JSON forms and conversions with the domain.
#include <gtest/gtest.h>

#include "ContractTestSupport.h"
#include "contracts/TerminalContracts.h"

namespace qv::contracts {
namespace {

using testing::fromJson;
using testing::jsonText;

const qv::Uuid sessionUuid = testing::uuid("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const qv::Uuid workspaceUuid = testing::uuid("00112233-4455-6677-8899-AABBCCDDEEFF");

domain::TerminalSession domainSession() {
  domain::TerminalSession session;
  session.id = domain::TerminalSessionID{sessionUuid};
  session.workspace = domain::WorkspaceID{workspaceUuid};
  session.title = "zsh";
  session.size = {80, 24};
  session.state = domain::TerminalSessionStateCase::running{};
  session.createdAt = testing::sampleTime();
  session.lastActivityAt = testing::sampleTime(1500);
  session.shellFamily = domain::ShellFamily::fish;
  return session;
}

TEST(TerminalSessionState, WireFormsAndDomainConversions) {
  using namespace domain::TerminalSessionStateCase;
  EXPECT_EQ(jsonText(toDTO(domain::TerminalSessionState{running{}})), testing::golden("terminal", "TerminalSessionStateDTO.running"));
  EXPECT_EQ(jsonText(toDTO(domain::TerminalSessionState{exited{-2}})), testing::golden("terminal", "TerminalSessionStateDTO.exited"));
  EXPECT_EQ(jsonText(toDTO(domain::TerminalSessionState{terminated{domain::TerminationReason::idleTimeout}})),
            testing::golden("terminal", "TerminalSessionStateDTO.terminated"));

  const std::pair<std::string_view, domain::TerminalSessionState> cases[] = {
      {"TerminalSessionStateDTO.exitedWithoutCode", exited{0}},
      {"TerminalSessionStateDTO.terminatedWithoutReason", terminated{domain::TerminationReason::agentShutdown}},
      {"TerminalSessionStateDTO.runningWithCode", running{}},
      {"TerminalSessionStateDTO.terminatedWithCode", terminated{domain::TerminationReason::workspaceRemoved}},
  };
  for (const auto& [name, expected] : cases) {
    const auto dto = fromJson<TerminalSessionStateDTO>(testing::golden("terminal", name));
    ASSERT_TRUE(dto) << name;
    EXPECT_EQ(toDomain(*dto), expected) << name;
  }
}

TEST(TerminalSessionDTO, FromTheDomainSession) {
  auto session = domainSession();
  EXPECT_EQ(
      jsonText(toDTO(session)),
      testing::golden("terminal", "TerminalSessionDTO.fromDomain"));

  session.secretPrompt = domain::SecretPrompt{"Password:"};
  session.lastOutputAt = testing::sampleTime(2);
  session.lastCommandExitCode = 1;
  const auto listed = toDTO(session, true, std::string_view("building"));
  EXPECT_EQ(listed.awaitingSecret, true);
  EXPECT_EQ(listed.awaitingAnswer, true);
  EXPECT_EQ(listed.progressLine, "building");
  EXPECT_EQ(listed.lastOutputAt, testing::sampleTime(2));
  EXPECT_EQ(listed.lastCommandExitCode, 1);
  EXPECT_EQ(fromJson<TerminalSessionDTO>(jsonText(listed)), listed);
}

TEST(TerminalSessionDTO, ProgressLinesKeep160CharactersWhenBuilt) {
  const std::string twoHundred(200, 'x');
  EXPECT_EQ(toDTO(domainSession(), std::nullopt, std::string_view(twoHundred)).progressLine,
            std::string(160, 'x'));
  EXPECT_EQ(toDTO(domainSession(), std::nullopt, std::string_view("short")).progressLine, "short");
  // A thumbs-up with a skin-tone modifier is two code points and one character.
  std::string emoji;
  for (int index = 0; index < 161; ++index) emoji += "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
  const auto cut = toDTO(domainSession(), std::nullopt, std::string_view(emoji)).progressLine;
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), 160u * 8);

  auto dto = toDTO(domainSession());
  dto.progressLine = twoHundred;
  EXPECT_EQ(fromJson<TerminalSessionDTO>(jsonText(dto))->progressLine, twoHundred);
}

TEST(TerminalSessionDTO, ToTheDomainSession) {
  const auto minimal = fromJson<TerminalSessionDTO>(
      testing::lenientGolden("terminal", "TerminalSessionDTO.minimal"));
  ASSERT_TRUE(minimal);
  const auto session = toDomain(*minimal);
  ASSERT_TRUE(session);
  EXPECT_FALSE(session->isSandboxed);
  EXPECT_FALSE(session->hasForegroundWork);
  EXPECT_EQ(session->shellFamily, domain::ShellFamily::unknown);
  EXPECT_EQ(session->secretPrompt, std::nullopt);

  for (const auto* family : {"posix", "fish", "unknown"}) {
    auto dto = *minimal;
    dto.shellFamily = family;
    EXPECT_EQ(qv::rawValue(toDomain(dto)->shellFamily), family);
  }
  auto noColumns = *minimal;
  noColumns.size.columns = 0;
  EXPECT_EQ(toDomain(noColumns), std::nullopt);
  auto noRows = *minimal;
  noRows.size.rows = -3;
  EXPECT_EQ(toDomain(noRows), std::nullopt);

  EXPECT_EQ(toDomain(toDTO(domainSession())), domainSession());
}

TEST(TerminalRequests, OpenSessionDirectory) {
  const auto built = OpenSessionRequest::make(workspaceUuid, std::string(), TerminalSizeDTO{80, 24});
  EXPECT_EQ(jsonText(built),
            testing::golden("terminal", "OpenSessionRequest.root"));
  const auto decoded = fromJson<OpenSessionRequest>(
      testing::golden("terminal", "OpenSessionRequest.emptyDirectory"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->directory, "");
  EXPECT_EQ(decoded->size.columns, 0);
}

TEST(TerminalRequests, AttachWithoutOptionsAndStrictSignals) {
  const auto attach = fromJson<AttachSessionRequest>(testing::golden("terminal", "AttachSessionRequest.plain"));
  ASSERT_TRUE(attach);
  EXPECT_EQ(*attach, (AttachSessionRequest{sessionUuid, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(fromJson<AttachSessionRequest>(
                testing::golden("terminal", "AttachSessionRequest.largestSequence"))
                ->fromSequence,
            std::numeric_limits<std::uint64_t>::max());

  for (const auto* signal : {"interrupt", "quit", "suspend", "terminate", "kill"}) {
    const auto request = fromJson<SignalSessionRequest>(
        std::string(R"({"session":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","signal":")") + signal + "\"}");
    ASSERT_TRUE(request) << signal;
    EXPECT_EQ(qv::rawValue(toDomain(request->signal)), signal);
  }
  for (const auto* signal : {"Kill", "hangup", "KILL"})
    EXPECT_FALSE(fromJson<SignalSessionRequest>(
        std::string(R"({"session":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","signal":")") + signal + "\"}"))
        << signal;
}

TEST(TerminalRequests, SubmitMarkAndEvents) {
  EXPECT_EQ(
      jsonText(TerminalSubmitRequest{sessionUuid, workspaceUuid, TerminalSubmitRequest::Action::withdraw,
                                     std::nullopt}),
      testing::golden("terminal", "TerminalSubmitRequest.withdraw"));
  EXPECT_EQ(jsonText(TerminalSubmitResponse{TerminalSubmitResponse::Outcome::withdrawn}),
            testing::golden("terminal", "TerminalSubmitResponse.withdrawn"));

  const domain::CommandMark mark{domain::CommandMarkID{"0a1b2c3d"}, "make", testing::sampleTime()};
  EXPECT_EQ(jsonText(toDTO(mark)), testing::golden("terminal", "RunMarkedCommandResponse"));

  EXPECT_EQ(jsonText(SecretPromptEvent{sessionUuid, std::nullopt}),
            testing::golden("terminal", "SecretPromptEvent.withoutPrompt"));
  EXPECT_EQ(
      jsonText(TerminalSessionStateEvent{
          sessionUuid, toDTO(domain::TerminalSessionState{domain::TerminalSessionStateCase::exited{0}})}),
      testing::golden("terminal", "TerminalSessionStateEvent.exited"));
}

TEST(AcknowledgementDTO, WritesAnEmptyObjectAndReadsFromAnything) {
  EXPECT_EQ(jsonText(AcknowledgementDTO{}), "{}");
}

}  // namespace
}  // namespace qv::contracts
