// The watch's status overview: session records from AI sessions with their details and marks, approval
// summaries, waiting items, the two orders, the capped overview and its factories, and its lenient reading.
#include <gtest/gtest.h>

#include <algorithm>

#include "ContractTestSupport.h"
#include "contracts/AISessionContracts.h"
#include "contracts/WatchStatus.h"

namespace qv::contracts {
namespace {

using namespace std::chrono_literals;
using testing::fromJson;
using testing::jsonText;
using Session = WatchStatus::Session;
using Activity = Session::Activity;
using Waiting = WatchStatus::Waiting;
using Summary = NotificationPayload::ApprovalSummary;

using testing::at;
const auto sessionID = testing::uuid("00112233-4455-6677-8899-AABBCCDDEEFF");

Session session(Activity activity, qv::Timestamp since = at) {
  return Session::make(sessionID, "claude", "Fix", activity, since, std::nullopt, std::nullopt, std::nullopt, false,
                       false);
}

AISessionDTO aiSession(AISessionStateDTO state) {
  AISessionDTO dto;
  dto.id = sessionID;
  dto.tool.id = "codex";
  dto.title = std::string(41, 't');
  dto.state = std::move(state);
  dto.lastEventAt = at;
  return dto;
}

ApprovalRequestDTO request(ProposedActionDTO::Kind kind, std::string value, std::string description) {
  return {sessionID, {kind, std::move(value)}, std::move(description), ApprovalRiskDTO::medium,
          DetectionConfidenceDTO::heuristic, std::nullopt};
}

TEST(WatchStatus, TheSessionBuilderCutsTrimsAndMarks) {
  const auto built = Session::make(sessionID, std::string(50, 'x'), std::string(41, 't'), Activity::working, at,
                                   std::string(" \n") + std::string(200, 'd') + "\n", std::nullopt, std::nullopt,
                                   true, true);
  EXPECT_EQ(built.title, std::string(40, 't'));
  EXPECT_EQ(built.tool.size(), 50u) << "the tool is never cut";
  EXPECT_EQ(built.detail, std::string(120, 'd'));
  EXPECT_EQ(built.turnEnded, std::nullopt) << "no marks for a session that does not await input";
  EXPECT_EQ(built.ready, std::nullopt);

  std::string flags;
  for (int index = 0; index < 40; ++index) flags += "\U0001F1E9\U0001F1EA";
  EXPECT_EQ(Session::make(sessionID, "", flags, Activity::working, at, "  \n ", {}, {}, false, false).title, flags);
  EXPECT_EQ(Session::make(sessionID, "", "", Activity::working, at, "  \n ", {}, {}, false, false).detail, std::nullopt);

  struct Marks {
    bool turnEnded;
    bool ready;
    std::optional<bool> storedTurnEnded;
    std::optional<bool> storedReady;
  };
  for (const auto& m : {Marks{false, true, true, true}, Marks{true, false, true, std::nullopt},
                        Marks{false, false, std::nullopt, std::nullopt}}) {
    const auto waiting = Session::make(sessionID, "", "", Activity::awaitingInput, at, {}, {}, {}, m.turnEnded, m.ready);
    EXPECT_EQ(waiting.turnEnded, m.storedTurnEnded);
    EXPECT_EQ(waiting.ready, m.storedReady);
    EXPECT_EQ(waiting.isTurnEnded(), m.storedTurnEnded.has_value());
  }
}

TEST(WatchStatus, ASessionFromAnAISessionTakesItsDetailFromTheState) {
  using Kind = AISessionStateDTO::Kind;
  using Pause = AISessionStateDTO::Pause;
  AISessionStateDTO ready;
  ready.kind = Kind::awaitingInput;
  ready.prompt = "anything";
  ready.pause = Pause::ready;
  const auto idle = Session::from(aiSession(ready));
  EXPECT_EQ(idle.detail, std::nullopt);
  EXPECT_EQ(idle.turnEnded, true);
  EXPECT_EQ(idle.ready, true);
  EXPECT_EQ(idle.title, std::string(40, 't'));
  EXPECT_EQ(idle.tool, "codex");

  AISessionStateDTO asking = ready;
  asking.pause = Pause::question;
  asking.prompt = "  Which file\nshould I open?\n\n\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\n";
  const auto question = Session::from(aiSession(asking));
  EXPECT_EQ(question.detail, "Which file\nshould I open?");
  EXPECT_EQ(question.turnEnded, std::nullopt);

  AISessionStateDTO approving;
  approving.kind = Kind::awaitingApproval;
  EXPECT_EQ(Session::from(aiSession(approving)).detail, std::nullopt);
  EXPECT_EQ(Session::from(aiSession(approving)).approval, std::nullopt);
  approving.approval = request(ProposedActionDTO::Kind::runCommand, "make", "  Build it  ");
  const auto approval = Session::from(aiSession(approving));
  EXPECT_EQ(approval.activity, Activity::awaitingApproval);
  EXPECT_EQ(approval.detail, "Build it");
  ASSERT_TRUE(approval.approval);
  EXPECT_EQ(approval.approval->explanation, "Build it");

  AISessionStateDTO finished;
  finished.kind = Kind::failed;
  finished.summary = "exit 1";
  EXPECT_EQ(Session::from(aiSession(finished)).detail, "exit 1");
  EXPECT_EQ(Session::from(aiSession(finished)).activity, Activity::failed);
}

TEST(WatchStatus, ApprovalSummariesShortenByTheKindOfSubject) {
  const std::string command(121, 'c');
  const auto commandSummary = approvalSummary(request(ProposedActionDTO::Kind::runCommand, command, command));
  EXPECT_EQ(commandSummary.subject, std::string(119, 'c') + "\u2026");
  EXPECT_EQ(commandSummary.fullSubject, command);
  EXPECT_EQ(commandSummary.explanation, std::nullopt) << "a description that repeats the value adds nothing";
  EXPECT_FALSE(commandSummary.isExact);
  EXPECT_EQ(commandSummary.risk, Summary::Risk::medium);

  const std::string path = std::string(120, 'p') + "z";
  const auto pathSummary = approvalSummary(request(ProposedActionDTO::Kind::deleteFile, path, std::string(700, 'e')));
  EXPECT_EQ(pathSummary.action, Summary::ActionKind::deleteFile);
  EXPECT_EQ(pathSummary.subject, "\u2026" + std::string(118, 'p') + "z");
  EXPECT_EQ(pathSummary.explanation, std::string(600, 'e'));

  const auto whole = approvalSummary(request(ProposedActionDTO::Kind::other, std::string(120, 'o'), " "));
  EXPECT_EQ(whole.subject.size(), 120u);
  EXPECT_EQ(whole.fullSubject, std::nullopt);
  EXPECT_EQ(whole.explanation, std::nullopt);
}

TEST(WatchStatus, WaitingItemsAndTheTwoOrders) {
  EXPECT_EQ(Waiting::from(session(Activity::working)), std::nullopt);
  const auto item = Waiting::from(session(Activity::awaitingApproval));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->need, Waiting::Need::approval);
  EXPECT_EQ(item->storedKind, Waiting::Kind::aiSession);
  EXPECT_NE(jsonText(*item).find("\"kind\":\"aiSession\""), std::string::npos);
  EXPECT_EQ(Waiting::from(session(Activity::awaitingInput))->need, Waiting::Need::input);

  std::vector<Session> sessions = {session(Activity::finished, at), session(Activity::unknown, at + 1s),
                                   session(Activity::working, at + 2s), session(Activity::finished, at + 3s),
                                   session(Activity::awaitingInput, at)};
  std::stable_sort(sessions.begin(), sessions.end(), Session::isOrderedBefore);
  std::vector<std::pair<Activity, qv::Timestamp>> order;
  for (const auto& s : sessions) order.emplace_back(s.activity, s.since);
  EXPECT_EQ(order, (std::vector<std::pair<Activity, qv::Timestamp>>{{Activity::awaitingInput, at},
                                                                   {Activity::working, at + 2s},
                                                                   {Activity::unknown, at + 1s},
                                                                   {Activity::finished, at + 3s},
                                                                   {Activity::finished, at}}));
  EXPECT_FALSE(Session::isOrderedBefore(session(Activity::working), session(Activity::starting)));
  EXPECT_FALSE(Session::isOrderedBefore(session(Activity::starting), session(Activity::working)));

  const auto input = [](qv::Timestamp since) { return Waiting::make(sessionID, "", "", Waiting::Need::input, since, {}); };
  const auto approval = Waiting::make(sessionID, "", std::string(41, 'w'), Waiting::Need::approval, at + 9s, {});
  EXPECT_EQ(approval.title.size(), 40u);
  EXPECT_TRUE(Waiting::isOrderedBefore(approval, input(at)));
  EXPECT_TRUE(Waiting::isOrderedBefore(input(at), input(at + 1s)));
  EXPECT_FALSE(Waiting::isOrderedBefore(input(at + 1s), input(at)));
}

TEST(WatchStatus, TheOverviewCapsItsListsAndTheFactoriesShowOnlyComputers) {
  const auto mac = WatchStatus::Mac::make("m", std::string(41, 'n'), true, at);
  EXPECT_EQ(mac.name.size(), 40u);
  const auto status = WatchStatus::make(std::vector<Waiting>(7, Waiting::make(sessionID, "", "", {}, at, {})), true,
                                        at, "host", std::vector<WatchStatus::Terminal>(6), std::vector<Session>(9),
                                        std::vector<WatchStatus::Mac>(7, mac), "other");
  EXPECT_EQ(status.waiting.size(), 5u);
  EXPECT_EQ(status.terminals.size(), 5u);
  EXPECT_EQ(status.sessions.size(), 8u);
  EXPECT_EQ(status.macs.size(), 6u);
  EXPECT_EQ(status.connectingTo, std::nullopt);
  EXPECT_EQ(WatchStatus::make({}, false, at, {}, {}, {}, {}, "other").connectingTo, "other");

  auto longName = mac;
  longName.name = std::string(45, 'n');
  const auto unreachable = WatchStatus::unreachable(at, std::vector<WatchStatus::Mac>(7, longName));
  EXPECT_FALSE(unreachable.isAgentReachable);
  ASSERT_EQ(unreachable.macs.size(), 6u);
  EXPECT_FALSE(unreachable.macs[0].isCurrent);
  EXPECT_EQ(unreachable.macs[0].name.size(), 40u);
  EXPECT_EQ(unreachable.macs[0].lastConnectedAt, at);
  EXPECT_EQ(WatchStatus::connecting("desk", at, {mac}).connectingTo, "desk");
  EXPECT_EQ(WatchStatus::Terminal::make(sessionID, std::string(41, 't'), true, {}, {}).title.size(), 40u);
}

TEST(WatchStatus, ReadingIsLenientWhereTheWatchExpectsNewerValues) {
  const auto waiting = fromJson<Waiting>(
      R"({"id":"00112233-4455-6677-8899-AABBCCDDEEFF","tool":"t","title":"x","need":"secrets","since":0,"kind":"phone"})");
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->need, Waiting::Need::input);
  EXPECT_EQ(waiting->storedKind, std::nullopt);
  EXPECT_EQ(waiting->kind(), Waiting::Kind::aiSession);
  EXPECT_EQ(jsonText(*waiting).find("\"kind\""), std::string::npos);
  EXPECT_NE(*waiting, Waiting::make(waiting->id, "t", "x", Waiting::Need::input, waiting->since, Waiting::Kind::aiSession));
  EXPECT_FALSE(fromJson<Waiting::Need>(R"("secrets")"));
  EXPECT_FALSE(fromJson<Waiting>(R"({"id":"00112233-4455-6677-8899-AABBCCDDEEFF","tool":"t","title":"x","since":0})"));

  const auto status = fromJson<WatchStatus>(R"({"waiting":[],"isAgentReachable":true,"connectingTo":7,"takenAt":0})");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->connectingTo, std::nullopt);
  EXPECT_EQ(jsonText(*status), R"({"waiting":[],"isAgentReachable":true,"terminals":[],"takenAt":0,"sessions":[],"macs":[]})");
  EXPECT_EQ(fromJson<WatchStatus>(R"({"waiting":[],"isAgentReachable":false,"connectingTo":"a","takenAt":0})")->connectingTo,
            "a");
  EXPECT_FALSE(fromJson<WatchStatus>(R"({"waiting":[],"isAgentReachable":false,"connectingTo":7,"takenAt":0})"));
  EXPECT_FALSE(fromJson<WatchStatus>(R"({"isAgentReachable":false,"takenAt":0})"));

  auto unknown = fromJson<Session>(
      R"({"id":"00112233-4455-6677-8899-AABBCCDDEEFF","tool":"t","title":"x","activity":"thinking","since":0})");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->activity, Activity::unknown);
  EXPECT_NE(jsonText(*unknown).find("\"activity\":\"unknown\""), std::string::npos);
}

}  // namespace
}  // namespace qv::contracts
