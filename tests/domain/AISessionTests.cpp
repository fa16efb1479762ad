// AI sessions and approvals: pause rules of sessions and events, live and waiting states, and which
// device class may decide what.
#include <gtest/gtest.h>

#include "domain/AIServiceError.h"
#include "domain/AISession.h"
#include "domain/ApprovalRequest.h"

namespace qv::domain {
namespace {
// Apart, so that the session state cases named here unqualified stay out of the test files compiled with this one.
namespace ai_session_tests {

using namespace AISessionStateCase;
using Pause = AISessionPause;

const AITool tool{AIToolID{"helper"}, "Helper", std::nullopt, AIToolCapabilities::generic};
const ApprovalRequest request{ApprovalID{},      ProposedActionCase::runCommand{"ls"}, "Run ls?",
                              ApprovalRisk::low, DetectionConfidence::exact,           std::nullopt};

AISession session(AISessionState state, std::optional<Pause> pause) {
  return AISession({AISessionID{}, tool, WorkspaceID{}, "title", std::move(state), qv::Timestamp{},
                    qv::Timestamp{}, AISessionOriginCase::launched{}, false, pause, std::nullopt});
}

TEST(AISession, SessionKeepsAPauseOnlyWhileWaitingAndSuppliesNone) {
  EXPECT_EQ(session(working{}, Pause::question).pause(), std::nullopt);
  EXPECT_EQ(session(awaitingInput{SessionWordingCase::tool{"?"}}, std::nullopt).pause(), std::nullopt);
  EXPECT_EQ(session(awaitingApproval{request}, Pause::ready).pause(), Pause::ready);
  EXPECT_EQ(session(finished{}, Pause::turnEnded).pause(), std::nullopt);
}

TEST(AISession, EventAlwaysSaysWhyAWaitingSessionWaits) {
  const AISessionID id;
  EXPECT_EQ(AISessionEvent(id, awaitingApproval{request}).pause(), Pause::question);
  EXPECT_EQ(AISessionEvent(id, awaitingInput{SessionWordingCase::tool{"?"}}, Pause::turnEnded).pause(),
            Pause::turnEnded);
  EXPECT_EQ(AISessionEvent(id, finished{}, Pause::ready).pause(), std::nullopt);

  const AISessionEvent titled(id, awaitingInput{SessionWordingCase::tool{"?"}}, Pause::resumed,
                              qv::timestampFromMicroseconds(5), 3, "old");
  const auto untitled = titled.withTitle(std::nullopt);
  EXPECT_EQ(untitled.title(), std::nullopt);
  EXPECT_EQ(untitled.withTitle("old"), titled);
  EXPECT_EQ(untitled.pause(), Pause::resumed);
  EXPECT_EQ(untitled.settledAt(), qv::timestampFromMicroseconds(5));
  EXPECT_EQ(untitled.turn(), 3);
}

TEST(AISession, LiveAndWaitingStates) {
  const std::vector<std::tuple<AISessionState, bool, bool>> cases = {
      {starting{}, true, false},
      {working{}, true, false},
      {awaitingInput{SessionWordingCase::tool{"?"}}, true, true},
      {awaitingApproval{request}, true, true},
      {finished{}, false, false},
      {finished{SessionWordingCase::tool{"done"}}, false, false},
      {failed{SessionWordingCase::tool{"boom"}}, false, false},
      {stopped{}, false, false},
  };
  for (const auto& [state, live, awaiting] : cases) {
    SCOPED_TRACE(state.index());
    EXPECT_EQ(isLive(state), live);
    EXPECT_EQ(isAwaiting(state), awaiting);
  }
  EXPECT_NE(AISessionState{finished{}}, AISessionState{finished{SessionWordingCase::tool{""}}});
  EXPECT_TRUE(isTerminal(AISessionOriginCase::terminal{TerminalSessionID{}}));
  EXPECT_FALSE(isTerminal(AISessionOriginCase::launched{}));
}

TEST(AISession, ValuesCompareOverEveryField) {
  EXPECT_EQ(AIToolCapabilities::generic,
            (AIToolCapabilities{SupportTier::generic, false, false, true, false}));
  EXPECT_NE(AIToolCapabilities::generic,
            (AIToolCapabilities{SupportTier::generic, false, false, true, true}));
  auto versioned = tool;
  versioned.version = AIToolVersion{"1.0"};
  EXPECT_NE(versioned, tool);
  auto riskier = request;
  riskier.risk = ApprovalRisk::high;
  EXPECT_NE(riskier, request);
  const WorkspacePath path{WorkspaceID{}, {"a"}};
  EXPECT_NE(ProposedAction{ProposedActionCase::writeFile{path}},
            ProposedAction{ProposedActionCase::deleteFile{path}});
  EXPECT_NE(session(working{}, std::nullopt), session(stopped{}, std::nullopt));
  EXPECT_EQ(AIServiceError{AIServiceErrorCase::tooManySessions{4}},
            AIServiceError{AIServiceErrorCase::tooManySessions{4}});
  EXPECT_NE(AIServiceError{AIServiceErrorCase::tooManySessions{4}},
            AIServiceError{AIServiceErrorCase::tooManySessions{5}});
  EXPECT_NE(AIServiceError{AIServiceErrorCase::conversationGone{}},
            AIServiceError{AIServiceErrorCase::toolDidNotStop{}});
}

TEST(ApprovalPolicy, WhoMayDecide) {
  using enum ApprovalRisk;
  using enum DetectionConfidence;
  // risk, confidence, whether a delegated device may approve
  const std::vector<std::tuple<ApprovalRisk, DetectionConfidence, bool>> cases = {
      {low, exact, true},         {low, heuristic, true}, {medium, exact, true},
      {medium, heuristic, false}, {high, exact, false},   {high, heuristic, false},
  };
  for (const auto& [risk, confidence, delegatedMayApprove] : cases) {
    SCOPED_TRACE(std::string(qv::rawValue(risk)) + " " + std::string(qv::rawValue(confidence)));
    EXPECT_EQ(ApprovalPolicy::permits(ApprovalDecision::approve, DeviceClass::delegated, risk, confidence),
              delegatedMayApprove);
    EXPECT_TRUE(
        ApprovalPolicy::permits(ApprovalDecision::approve, DeviceClass::fullClient, risk, confidence));
    EXPECT_TRUE(ApprovalPolicy::permits(ApprovalDecision::reject, DeviceClass::delegated, risk, confidence));
    EXPECT_EQ(ApprovalPolicy::requiresFullClient(risk, confidence), !delegatedMayApprove);
    EXPECT_EQ(ApprovalPolicy::permitsDelegated(risk, confidence), delegatedMayApprove);
  }
  EXPECT_EQ(qv::allCases<DeviceClass>().front(), DeviceClass::fullClient);
  EXPECT_EQ(std::max({low, high, medium}), high);
}

}  // namespace ai_session_tests
}  // namespace
}  // namespace qv::domain
