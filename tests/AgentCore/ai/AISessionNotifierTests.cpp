// The AI session notifier fed events by the test: approvals announced once and resolved, pauses once per
// turn, the fresh flag, ended sessions' rules retired, and reminders that go out only while the same
// question or approval stands. The adopted terminal's question reader over scripted terminals.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "AgentCore/TimeTestSupport.h"
#include "AgentCore/ai/AISessionNotifier.h"
#include "AgentCore/ai/AdoptedQuestionReader.h"
#include "AgentCore/notifications/TerminalQuestionNotifier.h"
#include "Concurrency/AsyncStream.h"
#include "platform/logging/Logger.h"
#include "support/Harness.h"

namespace qv::agent {
namespace {

using concurrency::Async;
using concurrency::AsyncStream;
using concurrency::CancelToken;
using domain::AISessionEvent;
using domain::AISessionPause;
namespace State = domain::AISessionStateCase;
namespace EventCase = domain::EventKindCase;
namespace Wording = domain::SessionWordingCase;

const domain::AISessionID session(*qv::Uuid::parse("5E55A0A0-0000-4000-8000-000000000001"));

domain::ApprovalRequest approval(const char* id) {
  domain::ApprovalRequest request;
  request.id = domain::ApprovalID(*qv::Uuid::parse(id));
  request.action = domain::ProposedActionCase::runCommand{"rm -rf build"};
  request.description = "Run rm -rf build";
  request.risk = domain::ApprovalRisk::high;
  return request;
}
const auto approvalA = approval("A0000000-0000-4000-8000-00000000000A");
const auto approvalB = approval("B0000000-0000-4000-8000-00000000000B");

AISessionEvent asking(std::string text, std::optional<std::int64_t> turn, AISessionPause pause = AISessionPause::question) {
  return AISessionEvent(session, State::awaitingInput{Wording::tool{std::move(text)}}, pause, epoch, turn);
}
AISessionEvent approving(const domain::ApprovalRequest& request, std::int64_t turn = 1) {
  return AISessionEvent(session, State::awaitingApproval{request}, AISessionPause::question, epoch, turn);
}
AISessionEvent in(domain::AISessionState state) { return AISessionEvent(session, std::move(state)); }

struct Published {
  domain::DomainEvent event;
  std::optional<contracts::NotificationPayload::ApprovalSummary> approval;
  std::optional<qv::Timestamp> settledAt;
  bool fresh = false;
  std::optional<contracts::WatchQuestion> question;
};

class AISessionNotifierTest : public ::testing::Test {
 protected:
  AISessionNotifierTest() {
    previousLogs_ = platform::setLogSink(logs);
    AISessionNotifier::Parts parts;
    auto events = std::make_shared<std::optional<AsyncStream<AISessionEvent>>>(std::move(pair.first));
    parts.events = [events] { return std::move(**events); };
    parts.name = [](domain::AISessionID) -> Async<std::optional<std::string>> { co_return std::string("Tidy up"); };
    parts.retire = [this](std::string key) -> Async<void> {
      retired.push_back(std::move(key));
      co_return;
    };
    parts.publish = [this](domain::DomainEvent event, std::optional<contracts::NotificationPayload::ApprovalSummary> summary,
                           std::optional<qv::Timestamp> settledAt, bool fresh,
                           std::optional<contracts::WatchQuestion> question) -> Async<void> {
      published.push_back({std::move(event), std::move(summary), settledAt, fresh, std::move(question)});
      co_return;
    };
    parts.now = [this] { return now; };
    parts.waitForReminder = [this](CancelToken token) -> Async<bool> {
      auto [stream, release] = AsyncStream<bool>::makeStream();
      waits.push_back(release);
      auto woke = co_await stream.next(token);
      co_return woke.has_value();
    };
    notifier = AISessionNotifier::make(context.get_executor(), std::move(parts));
    concurrency::testing::runToEnd(context, notifier->start());
  }
  ~AISessionNotifierTest() override {
    concurrency::testing::runToEnd(context, notifier->stop());
    notifier.reset();
    concurrency::testing::drain(context);
    platform::setLogSink(previousLogs_);
  }
  void send(AISessionEvent event) {
    (void)pair.second.yield(std::move(event));
    concurrency::testing::drain(context);
  }
  void releaseReminders() {
    auto waiting = std::move(waits);
    waits.clear();
    for (auto& wait : waiting) (void)wait.yield(true);
    concurrency::testing::drain(context);
  }
  std::vector<std::string> kinds() const {
    std::vector<std::string> names;
    for (const auto& each : published) names.emplace_back(qv::rawValue(domain::discriminator(each.event.kind)));
    return names;
  }
  bool logged(const std::string& line) const {
    const auto records = logs->records();
    return std::any_of(records.begin(), records.end(), [&](const auto& record) { return record.message == line; });
  }

  asio::io_context context;
  std::pair<AsyncStream<AISessionEvent>, AsyncStream<AISessionEvent>::Continuation> pair =
      AsyncStream<AISessionEvent>::makeStream();
  std::shared_ptr<AISessionNotifier> notifier;
  std::vector<Published> published;
  std::vector<std::string> retired;
  std::vector<AsyncStream<bool>::Continuation> waits;
  qv::Timestamp now = epoch + std::chrono::seconds(1);
  std::shared_ptr<platform::RecordingLogSink> logs = std::make_shared<platform::RecordingLogSink>();

 private:
  std::shared_ptr<platform::LogSink> previousLogs_;
};

TEST_F(AISessionNotifierTest, AnApprovalIsAnnouncedOnceAndResolvedBeforeWhatFollowsIt) {
  send(approving(approvalA));
  send(approving(approvalA));
  ASSERT_EQ(kinds(), std::vector<std::string>{"aiSessionAwaitingInput"});
  EXPECT_EQ(published[0].approval->id, approvalA.id.rawValue);
  EXPECT_FALSE(published[0].fresh);
  EXPECT_EQ(published[0].settledAt, epoch);
  EXPECT_EQ(published[0].event.subject, domain::EventSubject(domain::EventSubjectCase::aiSession{session}));
  EXPECT_EQ(published[0].event.subjectName, "Tidy up");
  EXPECT_EQ(published[0].event.occurredAt, now);

  // A replacing approval is announced without resolving the first; ending resolves the second first.
  send(approving(approvalB));
  send(in(State::stopped{}));
  EXPECT_EQ(kinds(), (std::vector<std::string>{"aiSessionAwaitingInput", "aiSessionAwaitingInput", "approvalResolved",
                                               "aiSessionFinished"}));
  EXPECT_EQ(published[2].event.kind, domain::EventKind(EventCase::approvalResolved{approvalB.id}));
  EXPECT_EQ(published[2].event.subjectName, std::nullopt);
  EXPECT_EQ(retired, std::vector<std::string>{"ai:" + session.rawValue.text()});
  EXPECT_EQ(published[3].settledAt, std::nullopt);
}

TEST_F(AISessionNotifierTest, EachPauseIsAnnouncedOncePerTurn) {
  send(asking("Shall I go on?", 1));
  send(asking("Shall I go on?", 1));
  send(asking("Done.", 1, AISessionPause::turnEnded));
  send(asking("And now?", 2));
  send(asking("Ready.", std::nullopt));
  send(asking("Back.", 2, AISessionPause::resumed));
  send(asking("Hello.", 2, AISessionPause::ready));
  send(in(State::working{}));
  EXPECT_EQ(kinds(), (std::vector<std::string>{"aiSessionAwaitingInput", "aiSessionFinished", "aiSessionAwaitingInput",
                                               "aiSessionAwaitingInput"}));
  EXPECT_TRUE(logged("session 5E55A0A0: pause repeated on turn 1, not announced"));
  EXPECT_TRUE(published[0].fresh);
  EXPECT_FALSE(published[1].fresh) << "the turn's end on the same turn";
  EXPECT_TRUE(published[2].fresh);
  EXPECT_FALSE(published[3].fresh) << "no turn number";
  EXPECT_TRUE(logged("session 5E55A0A0: question on turn -1, announced"));
  // Only a closing question line goes to the watch, in free form.
  ASSERT_TRUE(published[0].question);
  EXPECT_EQ(published[0].question->question, "Shall I go on?");
  EXPECT_EQ(published[0].question->answerability, contracts::WatchAnswerability::freeformOnPhone);
  EXPECT_FALSE(published[1].question);
  EXPECT_FALSE(published[3].question);
}

TEST_F(AISessionNotifierTest, AReminderGoesOutOnceWhileTheSameQuestionStands) {
  send(asking("Which file?", 3));
  ASSERT_EQ(waits.size(), 1u);
  now = epoch + std::chrono::seconds(61);
  releaseReminders();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_TRUE(published[1].fresh);
  EXPECT_EQ(published[1].event.occurredAt, now);
  EXPECT_EQ(published[1].settledAt, epoch);
  EXPECT_EQ(published[1].question->question, "Which file?");
  EXPECT_TRUE(logged("session 5E55A0A0: question unanswered, reminder sent"));
  EXPECT_TRUE(waits.empty()) << "the next reminder needs the next announcement";

  // The session moved on before the wait was over: nothing is reminded.
  send(approving(approvalA, 3));
  send(asking("Which folder?", 4));
  send(in(State::working{}));
  EXPECT_EQ(published.size(), 5u) << "the approval, its resolution and the question";
  releaseReminders();
  EXPECT_EQ(published.size(), 5u);
  EXPECT_TRUE(logged("session 5E55A0A0: question answered, no reminder"));

  // An ended session cancels its reminder.
  send(asking("Anything else?", 6));
  send(in(State::finished{}));
  const auto announced = published.size();
  releaseReminders();
  EXPECT_EQ(published.size(), announced);
}

TEST(AdoptedQuestionReaderTest, OnlyAnAdoptedTerminalsAnswerableQuestionComesBackCompacted) {
  const domain::TerminalSessionID terminal(*qv::Uuid::parse("7E000000-0000-4000-8000-000000000007"));
  const domain::AISessionID adopted(*qv::Uuid::parse("AD000000-0000-4000-8000-00000000000A"));
  struct Case {
    std::string name;
    domain::AISessionID session;
    std::string screen;
    std::optional<std::size_t> options;
  };
  std::string manyOptions = "Which file?\n";
  for (int index = 1; index <= 9; ++index) manyOptions += std::to_string(index) + ". file" + std::to_string(index) + "\n";
  const Case cases[] = {
      {"a launched session", session, "Overwrite config.yaml? (y/n) ", std::nullopt},
      {"nothing asked", adopted, "compiling...\n", std::nullopt},
      {"a question in free text", adopted, "Username for https://git.example.com: ", std::nullopt},
      {"a confirmation", adopted, "Overwrite config.yaml? (y/n) ", 0},
      {"a long choice", adopted, manyOptions, 6},
  };
  for (const auto& each : cases) {
    AdoptedQuestionReader reader{
        [&](domain::AISessionID id) -> Async<std::optional<domain::TerminalSessionID>> {
          if (id != adopted) co_return std::nullopt;
          co_return terminal;
        },
        [&](domain::TerminalSessionID) -> Async<Bytes> { co_return Bytes::fromText(each.screen); },
        TerminalQuestionNotifier::standardReader()};
    asio::io_context context;
    const auto question = concurrency::testing::runToEnd(context, reader.question(each.session));
    ASSERT_EQ(question.has_value(), each.options.has_value()) << each.name;
    if (!question) continue;
    const auto* choice = std::get_if<contracts::WatchQuestion::Choice>(&question->form);
    EXPECT_EQ(choice ? choice->options.size() : 0u, *each.options) << each.name;
  }
}

}  // namespace
}  // namespace qv::agent
