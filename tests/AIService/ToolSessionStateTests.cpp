// The tool session's state machine: its start, the transition step and its log line, and the order in
// which announcements reach the observer.
#include <gtest/gtest.h>

#include "ToolSessionFakes.h"

namespace qv::ai {
namespace {

using namespace std::chrono_literals;
using testing::SessionFixture;
namespace Pause = domain;
namespace Wording = domain::SessionWordingCase;

TEST(TransitionCauseTest, DescriptionsSayWhatChanged) {
  using Kind = TransitionCause::Kind;
  struct Case {
    TransitionCause cause;
    std::string description;
  };
  const Case cases[] = {
      {TransitionCause::screenChanged(SessionScreen::ScreenChange{2, 4, 3, 40}, true, "none", "input"),
       "screen changed (rows 3\u20135 of 40, 3 changed, after resize), request none \u2192 input"},
      {TransitionCause::screenChanged(SessionScreen::ScreenChange{0, 0, 1, 40}, false, "input", "none"),
       "screen changed (row 1 of 40, 1 changed), request input \u2192 none"},
      {TransitionCause::screenChanged(std::nullopt, false, "none", "approval"),
       "screen changed (no screen), request none \u2192 approval"},
      {TransitionCause::silence(true), "silence after a recognized prompt"},
      {TransitionCause::silence(false), "silence"},
      {TransitionCause::of(Kind::recordToolTurn), "the tool began a turn itself (a background task finished)"},
      {TransitionCause::of(Kind::rejoined), "rejoined after an agent restart, the tool is idle"},
  };
  for (const auto& [cause, description] : cases) EXPECT_EQ(cause.description(), description);
}

TEST(ToolSessionStateTest, StartWorksOnceAndLogsEachChange) {
  SessionFixture fixture;
  fixture.run(fixture.session->start());
  fixture.run(fixture.session->start());
  fixture.settle();
  EXPECT_EQ(fixture.process->starts, 1);
  ASSERT_EQ(fixture.events->size(), 1u);
  EXPECT_EQ(fixture.events->front(), domain::AISessionEvent(fixture.session->id(), domain::AISessionStateCase::working{},
                                                             std::nullopt, std::nullopt, 0));
  const std::string shortID = fixture.session->id().rawValue.text().substr(0, 8);
  const auto lines = fixture.logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "session " + shortID + ": starting \u2192 working, pause \u2014, turn 0, cause launched");
}

TEST(ToolSessionStateTest, AStartupRequestWaitsAsResumedBeforeAnyOutput) {
  SessionFixture fixture;
  auto setup = fixture.baseSetup();
  setup.startup.messages = {SessionInput{Bytes::fromText("one\n"), {}}, SessionInput{Bytes::fromText("two\n"), {}}};
  setup.startup.request = domain::DetectedRequestCase::input{Wording::tool{"Continue?"}};
  fixture.configure(std::move(setup));
  fixture.run(fixture.session->start());
  fixture.settle();
  EXPECT_EQ(fixture.process->sent, (std::vector<std::string>{"one\n", "two\n"}));
  ASSERT_EQ(fixture.events->size(), 2u);
  EXPECT_EQ((*fixture.events)[1].state(), domain::AISessionState(domain::AISessionStateCase::awaitingInput{Wording::tool{"Continue?"}}));
  EXPECT_EQ((*fixture.events)[1].pause(), domain::AISessionPause::resumed);
}

// Every state change of a session, in the order it happened, whatever the observer does meanwhile.
TEST(ToolSessionStateTest, AThousandQuickTransitionsReachASlowObserverInOrder) {
  SessionFixture fixture;
  auto seen = std::make_shared<std::vector<domain::AISessionEvent>>();
  auto setup = fixture.baseSetup();
  auto executor = fixture.context.get_executor();
  // The observer gives way several times for some events, as a registry and a device stream would: an
  // event handed over on its own would then be overtaken by the next.
  setup.onStateChange = [seen, executor](domain::AISessionEvent event) -> concurrency::Async<void> {
    const int steps = std::holds_alternative<domain::AISessionStateCase::working>(event.state()) ? 8 : 0;
    for (int step = 0; step < steps; ++step) co_await asio::post(executor, asio::use_awaitable);
    seen->push_back(std::move(event));
  };
  fixture.configure(std::move(setup));
  fixture.run(fixture.session->start());
  constexpr int rounds = 500;
  for (int round = 0; round < rounds; ++round) {
    fixture.process->emit("ask question " + std::to_string(round) + "\n");
    while (!domain::isAwaiting(fixture.state())) fixture.context.run_one();
    ASSERT_TRUE(fixture.run(fixture.session->reply("answer " + std::to_string(round))).has_value());
  }
  fixture.settle();
  ASSERT_EQ(seen->size(), 1u + 2 * rounds);
  for (int round = 0; round < rounds; ++round) {
    const auto& waiting = (*seen)[1 + 2 * round];
    EXPECT_EQ(waiting.state(), domain::AISessionState(domain::AISessionStateCase::awaitingInput{
                                   Wording::tool{"question " + std::to_string(round)}}));
    EXPECT_TRUE(std::holds_alternative<domain::AISessionStateCase::working>((*seen)[2 + 2 * round].state()));
    EXPECT_EQ((*seen)[2 + 2 * round].turn(), round + 1);
  }
}

// An observer that does not return holds up no transition; once it goes on, it gets every event in
// order, the final stopped last.
TEST(ToolSessionStateTest, AnObserverThatHangsHoldsUpNoTransition) {
  SessionFixture fixture;
  auto held = std::make_shared<testing::HeldSleeps>();
  auto seen = std::make_shared<std::vector<domain::AISessionEvent>>();
  auto setup = fixture.baseSetup();
  setup.onStateChange = [held, seen](domain::AISessionEvent event) -> concurrency::Async<void> {
    auto sleep = held->sleep();
    co_await sleep(std::chrono::microseconds(0), concurrency::CancelToken{});
    seen->push_back(std::move(event));
  };
  fixture.configure(std::move(setup));
  fixture.run(fixture.session->start());
  fixture.output("ask Name?\n");
  ASSERT_TRUE(domain::isAwaiting(fixture.state()));
  ASSERT_TRUE(fixture.run(fixture.session->reply("Ada")));
  ASSERT_TRUE(fixture.run(fixture.session->stop()));
  EXPECT_EQ(fixture.state(), domain::AISessionState(domain::AISessionStateCase::stopped{}));
  EXPECT_EQ(held->waiting(), 1u);
  EXPECT_TRUE(seen->empty());
  while (held->waiting() > 0) {
    held->releaseAll();
    fixture.settle();
  }
  std::vector<std::string_view> states;
  for (const auto& event : *seen) states.push_back(stateName(event.state()));
  EXPECT_EQ(states, (std::vector<std::string_view>{"working", "awaitingInput", "working", "stopped"}));
}

TEST(ToolSessionStateTest, WaitingStatesAnnounceTheirPauseAndLeavingOnesNone) {
  SessionFixture fixture;
  fixture.run(fixture.session->start());
  fixture.clock->advance(3s);
  fixture.output("say Shall I go on?\nask Shall I go on?\n");
  fixture.output("say done\nask Done.\n");
  fixture.settle();
  const auto& events = *fixture.events;
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1].pause(), domain::AISessionPause::question);
  EXPECT_TRUE(events[1].settledAt().has_value());
  EXPECT_EQ(events[2].pause(), std::nullopt);
  EXPECT_EQ(events[2].settledAt(), std::nullopt);
  EXPECT_EQ(events[3].pause(), domain::AISessionPause::turnEnded);
  const auto snapshot = fixture.run(fixture.session->snapshot());
  EXPECT_EQ(snapshot.pause(), domain::AISessionPause::turnEnded);
  EXPECT_EQ(snapshot.folder(), "project");
  EXPECT_EQ(snapshot.lastEventAt(), fixture.clock->now());
}

TEST(ToolSessionStateTest, AnEndedSessionNeverChangesStateAgain) {
  SessionFixture fixture;
  fixture.run(fixture.session->start());
  fixture.process->exit(3);
  fixture.settle();
  ASSERT_EQ(fixture.state(), domain::AISessionState(domain::AISessionStateCase::failed{
                                 Wording::product{domain::ProductNoticeCase::exitCode{3}}}));
  EXPECT_TRUE(fixture.run(fixture.session->stop()).has_value());
  EXPECT_EQ(fixture.run(fixture.session->reply("late")).error(),
            domain::AIServiceError(domain::AIServiceErrorCase::sessionNotAwaitingInput{fixture.state()}));
  EXPECT_TRUE(fixture.run(fixture.session->transcript()).empty());
  fixture.run(fixture.session->processEnded());
  fixture.settle();
  EXPECT_EQ(fixture.events->size(), 2u);
  EXPECT_EQ(fixture.process->stops, 0);
}

}  // namespace
}  // namespace qv::ai
