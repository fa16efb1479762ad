// Turn bookkeeping: one stop notice per turn, dated after its prompt, with an id derived from the prompt.
#include "AIService/TurnStop.h"

#include <gtest/gtest.h>

namespace qv::ai {
namespace {

using namespace std::chrono_literals;
namespace Entry = domain::TranscriptEntryCase;

const qv::Timestamp T = qv::timestampFromMicroseconds(1'700'000'000'000'000);

domain::TranscriptEntry prompt(domain::EntryID id, std::string text, qv::Timestamp at = T) {
  return Entry::userMessage{id, std::move(text), false, at};
}
domain::TranscriptEntry notice(domain::ProductNotice notice) {
  return Entry::notice{domain::EntryID{Uuid::random()}, std::move(notice), T};
}

TEST(TurnStopTest, OneNoticePerTurnDatedAfterItsPromptWithAStableID) {
  const domain::EntryID promptID{Uuid::random()};
  const domain::EntryID fallback{Uuid::random()};
  struct Case {
    std::optional<qv::Timestamp> at;
    qv::Timestamp dated;
  };
  for (const auto& [at, dated] : {Case{std::nullopt, T + 1ms}, Case{T - 5s, T}, Case{T + 5s, T + 5s}}) {
    TurnStop turn;
    turn.note({prompt(promptID, "fix it")});
    const auto stopped = turn.stop(at, fallback);
    ASSERT_TRUE(stopped);
    const auto& made = std::get<Entry::notice>(*stopped);
    EXPECT_EQ(made.id, derivedEntryID(promptID));
    EXPECT_NE(made.id, promptID);
    EXPECT_EQ(made.at, dated);
    EXPECT_TRUE(std::holds_alternative<domain::ProductNoticeCase::stoppedByUser>(made.notice));
    EXPECT_EQ(turn.stop(at, fallback), std::nullopt);
  }
  EXPECT_EQ(derivedEntryID(derivedEntryID(promptID)), promptID);
}

TEST(TurnStopTest, BeforeAnyPromptTheFallbackIDAndTheDistantPast) {
  TurnStop turn;
  const domain::EntryID fallback{Uuid::random()};
  const auto stopped = turn.stop(std::nullopt, fallback);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(std::get<Entry::notice>(*stopped).id, fallback);
  EXPECT_EQ(std::get<Entry::notice>(*stopped).at, qv::Timestamp::min());
}

TEST(TurnStopTest, EntriesAnswerStopNoticesCloseAndPromptsReopen) {
  TurnStop turn;
  turn.note({prompt(domain::EntryID{Uuid::random()}, "/clear")});
  EXPECT_TRUE(turn.isCommand);
  turn.note({notice(domain::ProductNoticeCase::toolIsIdle{})});
  EXPECT_FALSE(turn.isAnswered);
  turn.note({Entry::toolCall{domain::EntryID{Uuid::random()}, "Bash", "ls", T}});
  EXPECT_TRUE(turn.isAnswered);
  turn.note({notice(domain::ProductNoticeCase::stoppedByUser{})});
  EXPECT_EQ(turn.stop(std::nullopt, domain::EntryID{Uuid::random()}), std::nullopt);
  const domain::EntryID next{Uuid::random()};
  turn.note({prompt(next, " /clear")});
  EXPECT_FALSE(turn.isCommand);
  EXPECT_FALSE(turn.isAnswered);
  const auto stopped = turn.stop(std::nullopt, domain::EntryID{Uuid::random()});
  ASSERT_TRUE(stopped);
  EXPECT_EQ(domain::entryID(*stopped), derivedEntryID(next));
}

}  // namespace
}  // namespace qv::ai
