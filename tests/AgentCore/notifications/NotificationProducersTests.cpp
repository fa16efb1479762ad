// The producers of notification events over scripted streams and clocks: finished commands, crashes
// that stayed down, new devices, ended terminals' rules, object presence and Live Activities.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "../../support/Harness.h"
#include "AgentCore/TimeTestSupport.h"
#include "AgentCore/notifications/AgentObjectPresence.h"
#include "AgentCore/notifications/LiveActivityNotifier.h"
#include "AgentCore/notifications/NotificationProducers.h"
#include "AgentCore/notifications/TerminalQuestionNotifier.h"
#include "AgentCore/notifications/TerminalRuleRetirement.h"

namespace qv::agent {
namespace {

using namespace std::chrono_literals;
using concurrency::Async;
using concurrency::AsyncStream;
using concurrency::testing::drain;
using concurrency::testing::runToEnd;
using notifications::ObjectPresence;
namespace Kind = domain::EventKindCase;
namespace Subject = domain::EventSubjectCase;
namespace State = domain::ManagedProcessStateCase;
using Duration = std::chrono::steady_clock::duration;

const domain::TerminalSessionID terminalA(*qv::Uuid::parse("11111111-1111-1111-1111-111111111111"));
const domain::TerminalSessionID terminalB(*qv::Uuid::parse("22222222-2222-2222-2222-222222222222"));

// Waits handed out by a test and ended by it: each sleep waits until released.
class ManualSleeps {
 public:
  std::function<Async<bool>(Duration, concurrency::CancelToken)> sleep() {
    return [this](Duration span, concurrency::CancelToken token) -> Async<bool> {
      auto [stream, continuation] = AsyncStream<bool>::makeStream();
      asked.push_back(span);
      waiting_.push_back(continuation);
      auto woke = co_await stream.next(token);
      co_return woke.has_value();
    };
  }
  void releaseAll() {
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& sleeper : waiting) sleeper.yield(true);
  }
  std::size_t waiting() const { return waiting_.size(); }
  std::vector<Duration> asked;

 private:
  std::vector<AsyncStream<bool>::Continuation> waiting_;
};

struct RecordedEvents {
  std::vector<domain::DomainEvent> events;
  EventPublishing publisher() {
    return [this](domain::DomainEvent event) -> Async<void> {
      events.push_back(std::move(event));
      co_return;
    };
  }
};

domain::CommandMarkCompletion completion(std::string command, std::int32_t exitCode) {
  return {terminalA, domain::CommandMark{domain::CommandMarkID("m1"), std::move(command), epoch}, exitCode};
}

TEST(MarkedCommandNotifierTest, EveryCompletionBecomesOneEventWithItsExitCodeAndTitle) {
  asio::io_context context;
  auto [stream, feed] = AsyncStream<domain::CommandMarkCompletion>::makeStream();
  auto held = std::make_shared<AsyncStream<domain::CommandMarkCompletion>>(std::move(stream));
  bool subscribed = false;
  RecordedEvents recorded;
  auto notifier = std::make_shared<MarkedCommandNotifier>(
      [held, &subscribed] {
        EXPECT_FALSE(subscribed) << "a second start subscribed again";
        subscribed = true;
        return std::move(*held);
      },
      [] { return epoch; }, recorded.publisher());
  notifier->start(context.get_executor());
  notifier->start(context.get_executor());

  const std::string longCommand(200, 'x');
  const std::string exact(120, 'y');
  struct Case {
    std::string command;
    std::int32_t exitCode;
    std::string title;
  };
  const std::vector<Case> cases = {
      {"make test", 0, "make test"},
      {"  sleep 5\n", 130, "sleep 5"},
      {longCommand, 1, std::string(119, 'x') + "\u2026"},
      {"  " + exact + "\n", 0, exact},
  };
  for (const auto& c : cases) feed.yield(completion(c.command, c.exitCode));
  drain(context);
  ASSERT_EQ(recorded.events.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& event = recorded.events[i];
    EXPECT_EQ(event.kind, domain::EventKind(Kind::commandFinished{cases[i].exitCode, domain::CommandMarkID("m1")}));
    EXPECT_EQ(event.subject, domain::EventSubject(Subject::terminalSession{terminalA}));
    EXPECT_EQ(event.subjectName, cases[i].title);
    EXPECT_EQ(event.occurredAt, epoch);
  }
  EXPECT_NE(recorded.events[0].id, recorded.events[1].id);
}

TEST(ManagedProcessCrashNotifierTest, OnlyACrashThatStaysDownIsAnnouncedOnce) {
  const domain::ManagedProcessID id(*qv::Uuid::parse("33333333-3333-3333-3333-333333333333"));
  auto exit = [](std::int32_t code, int second) {
    return domain::ExitInfo{code, std::nullopt, epoch + std::chrono::seconds(second)};
  };
  const domain::ManagedProcessState running = State::running{domain::ProcessID(42), epoch};
  struct Case {
    std::string name;
    std::vector<domain::ManagedProcessState> states;
    std::optional<domain::ExitInfo> announced;
  };
  const std::vector<Case> cases = {
      {"restarted after a crash", {State::crashed{exit(1, 1)}, State::restarting{1}, State::starting{}, running}, {}},
      {"gave up after three crashes",
       {State::crashed{exit(1, 1)}, State::restarting{1}, State::crashed{exit(2, 2)}, State::restarting{2},
        State::crashed{exit(3, 3)}, State::stopped{}},
       exit(3, 3)},
      {"clean exit", {running, State::stopping{}, State::stopped{}}, {}},
      {"stopped twice after a crash", {State::crashed{exit(9, 4)}, State::stopped{}, State::stopped{}}, exit(9, 4)},
      {"crash, running, then stopped", {State::crashed{exit(1, 1)}, running, State::stopped{}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context context;
    RecordedEvents recorded;
    ManagedProcessCrashNotifier notifier(recorded.publisher());
    domain::ManagedProcess process;
    process.id = id;
    process.name = "web";
    for (const auto& state : c.states) {
      process.state = state;
      runToEnd(context, notifier.managedProcessDidChange(process));
    }
    if (!c.announced) {
      EXPECT_TRUE(recorded.events.empty());
      continue;
    }
    ASSERT_EQ(recorded.events.size(), 1u);
    const auto& event = recorded.events.front();
    EXPECT_EQ(event.kind, domain::EventKind(Kind::managedProcessCrashed{*c.announced}));
    EXPECT_EQ(event.occurredAt, c.announced->at);
    EXPECT_EQ(event.subject, domain::EventSubject(Subject::managedProcess{id}));
    EXPECT_EQ(event.subjectName, "web");
  }
}

TEST(NewDeviceEventTest, AnEmptyNameIsLeftOut) {
  const domain::DeviceID device("tablet");
  auto named = newDeviceEvent(device, "Ana's tablet", epoch);
  EXPECT_EQ(named.kind, domain::EventKind(Kind::newDevicePaired{}));
  EXPECT_EQ(named.subject, domain::EventSubject(Subject::device{device}));
  EXPECT_EQ(named.subjectName, "Ana's tablet");
  EXPECT_EQ(named.occurredAt, epoch);
  EXPECT_EQ(newDeviceEvent(device, "", epoch).subjectName, std::nullopt);
  EXPECT_EQ(newDeviceEvent(device, std::nullopt, epoch).subjectName, std::nullopt);
}

class TerminalRuleRetirementTest : public ::testing::Test {
 protected:
  using StateEvent = contracts::TerminalSessionStateEvent;
  using Kind = contracts::TerminalSessionStateDTO::Kind;

  std::shared_ptr<TerminalRuleRetirement> make() {
    auto retirement = std::make_shared<TerminalRuleRetirement>(
        context_.get_executor(),
        [this] {
          ++subscriptions_;
          auto [stream, feed] = AsyncStream<StateEvent>::makeStream();
          states_.push_back(feed);
          return std::move(stream);
        },
        [this] {
          auto [stream, feed] = AsyncStream<domain::TerminalSessionID>::makeStream();
          removals_.push_back(feed);
          return std::move(stream);
        },
        TerminalRuleRetirement::defaultGrace, sleeps_.sleep(),
        [this](std::string key) -> Async<void> {
          retired_.push_back(std::move(key));
          co_return;
        });
    retirement->start();
    return retirement;
  }
  void report(const domain::TerminalSessionID& session, Kind kind) {
    states_.back().yield(StateEvent{session.rawValue, {kind, std::nullopt, std::nullopt}});
    drain(context_);
  }

  asio::io_context context_;
  ManualSleeps sleeps_;
  int subscriptions_ = 0;
  std::vector<AsyncStream<StateEvent>::Continuation> states_;
  std::vector<AsyncStream<domain::TerminalSessionID>::Continuation> removals_;
  std::vector<std::string> retired_;
};

TEST_F(TerminalRuleRetirementTest, AnEndedSessionsRulesAreRetiredOnceAfterTheGrace) {
  auto retirement = make();
  retirement->start();
  drain(context_);
  EXPECT_EQ(subscriptions_, 1);

  report(terminalA, Kind::running);
  EXPECT_EQ(sleeps_.waiting(), 0u);
  report(terminalA, Kind::exited);
  report(terminalA, Kind::terminated);
  removals_.back().yield(terminalA);
  drain(context_);
  ASSERT_EQ(sleeps_.waiting(), 1u) << "reports during the wait plan nothing more";
  EXPECT_EQ(sleeps_.asked.front(), Duration(30s));
  EXPECT_TRUE(retired_.empty());
  sleeps_.releaseAll();
  drain(context_);
  EXPECT_EQ(retired_, std::vector<std::string>{"terminal:11111111-1111-1111-1111-111111111111"});

  // A removal long after the first retirement retires again.
  removals_.back().yield(terminalA);
  drain(context_);
  EXPECT_EQ(sleeps_.waiting(), 1u);
  sleeps_.releaseAll();
  drain(context_);
  EXPECT_EQ(retired_.size(), 2u);
}

TEST_F(TerminalRuleRetirementTest, APlannedRetirementOutlivesStopAndRestartSubscribesAnew) {
  auto retirement = make();
  report(terminalB, Kind::terminated);
  retirement->stop();
  retirement->start();
  EXPECT_EQ(subscriptions_, 2);
  std::weak_ptr<TerminalRuleRetirement> weak = retirement;
  retirement.reset();
  EXPECT_FALSE(weak.expired()) << "a waiting retirement holds the notifier";
  sleeps_.releaseAll();
  drain(context_);
  EXPECT_EQ(retired_, std::vector<std::string>{"terminal:22222222-2222-2222-2222-222222222222"});
}

TEST(AgentObjectPresenceTest, KeysGoToTheirRegistriesAndOtherKeysAreUnknown) {
  asio::io_context context;
  std::vector<std::string> asked;
  auto answer = [&asked](std::string kind, ObjectPresence presence) {
    return [&asked, kind, presence](auto) -> Async<ObjectPresence> {
      asked.push_back(kind);
      co_return presence;
    };
  };
  AgentObjectPresence presence(answer("ai", ObjectPresence::gone), answer("terminal", ObjectPresence::present),
                               answer("process", ObjectPresence::gone));
  const std::string uuid = "44444444-4444-4444-4444-444444444444";
  struct Case {
    std::string key;
    ObjectPresence expected;
    std::optional<std::string> lookup;
  };
  const std::vector<Case> cases = {
      {"ai:" + uuid, ObjectPresence::gone, "ai"},
      {"terminal:" + uuid, ObjectPresence::present, "terminal"},
      {"process:" + uuid, ObjectPresence::gone, "process"},
      {"terminal:not-a-uuid", ObjectPresence::unknown, {}},
      {"transfer:" + uuid, ObjectPresence::unknown, {}},
      {"device:phone", ObjectPresence::unknown, {}},
      {"pipeline:" + uuid + ":main", ObjectPresence::unknown, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    asked.clear();
    EXPECT_EQ(runToEnd(context, presence.presence(c.key)), c.expected);
    EXPECT_EQ(asked, c.lookup ? std::vector<std::string>{*c.lookup} : std::vector<std::string>{});
  }
  // A registry that was not built cannot tell.
  AgentObjectPresence withoutAI({}, {}, {});
  EXPECT_EQ(runToEnd(context, withoutAI.presence("ai:" + uuid)), ObjectPresence::unknown);
}

TEST(AgentObjectPresenceTest, OnlyAnIdTheRegistryDoesNotHoldIsGone) {
  domain::ManagedProcess stopped;
  stopped.state = State::stopped{};
  using Found = std::expected<domain::ManagedProcess, domain::ProcessError>;
  EXPECT_EQ(AgentObjectPresence::processPresence(Found(stopped)), ObjectPresence::present);
  EXPECT_EQ(AgentObjectPresence::processPresence(Found(std::unexpect, domain::ProcessErrorCase::managedNotFound{})),
            ObjectPresence::gone);
  EXPECT_EQ(AgentObjectPresence::processPresence(Found(std::unexpect, domain::ProcessErrorCase::unavailable{})),
            ObjectPresence::unknown);
}

TEST(LiveActivityNotifierTest, PushesFollowTheDisplayAndAFinishedTurnEndsAfterItsLinger) {
  using domain::AISessionPause;
  namespace AI = domain::AISessionStateCase;
  const domain::AISessionID session(*qv::Uuid::parse("55555555-5555-5555-5555-555555555555"));
  struct Step {
    domain::AISessionState state;
    std::optional<AISessionPause> pause;
    bool releaseLinger = false;
  };
  const Step working{AI::working{}, {}};
  const Step turnEnd{AI::awaitingInput{}, AISessionPause::turnEnded};
  const Step asking{AI::awaitingInput{}, AISessionPause::question};
  const Step approvalTurnEnd{AI::awaitingApproval{}, AISessionPause::turnEnded};
  const Step linger{AI::stopped{}, {}, true};
  using Stage = contracts::LiveActivityStage;
  struct Sent {
    Stage stage;
    std::optional<bool> ending;
    bool operator==(const Sent&) const = default;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::vector<Sent> sent;
  };
  const std::vector<Case> cases = {
      {"a repeat of the display", {working, working}, {{Stage::running, {}}}},
      {"a finished turn ends after the linger", {turnEnd, linger}, {{Stage::finished, false}, {Stage::finished, true}}},
      {"news within the linger cancel the end", {turnEnd, working, linger},
       {{Stage::finished, false}, {Stage::running, {}}}},
      {"a repeat within the linger cancels the end too", {turnEnd, asking, linger}, {{Stage::finished, false}}},
      {"a turn end that still waits is not ended", {approvalTurnEnd, linger}, {{Stage::waiting, false}}},
      {"an ending state ends at once and is forgotten", {Step{AI::failed{}, {}}, working},
       {{Stage::finished, {}}, {Stage::running, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context context;
    ManualSleeps sleeps;
    std::vector<Sent> sent;
    auto [stream, feed] = AsyncStream<domain::AISessionEvent>::makeStream();
    auto held = std::make_shared<AsyncStream<domain::AISessionEvent>>(std::move(stream));
    auto notifier = std::make_shared<LiveActivityNotifier>(
        context.get_executor(), [held] { return std::move(*held); },
        [&sent, &session](contracts::LiveActivityStateDTO state, qv::Uuid subject, qv::Timestamp,
                          std::optional<bool> ending) -> Async<void> {
          EXPECT_EQ(subject, session.rawValue);
          sent.push_back({state.stage, ending});
          co_return;
        },
        [] { return epoch; }, LiveActivityNotifier::defaultLinger, sleeps.sleep());
    notifier->start();
    notifier->start();
    for (const auto& step : c.steps) {
      if (step.releaseLinger) {
        sleeps.releaseAll();
      } else {
        feed.yield(domain::AISessionEvent(session, step.state, step.pause));
      }
      drain(context);
    }
    EXPECT_EQ(sent, c.sent);
    for (auto span : sleeps.asked) EXPECT_EQ(span, Duration(10s));
  }
}

}  // namespace
}  // namespace qv::agent
