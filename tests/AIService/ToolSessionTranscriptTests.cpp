// The tool session's transcript: capped entries, the bounded list, remembered background tasks, serving
// after an id, subscribers that lag or come late, and the closing question of a text.
#include <gtest/gtest.h>

#include "ToolSessionFakes.h"

namespace qv::ai {
namespace {

using testing::SessionFixture;
namespace Entry = domain::TranscriptEntryCase;

domain::TranscriptEntry userMessage(std::string text) {
  return Entry::userMessage{domain::EntryID{Uuid::random()}, std::move(text), false, ManualClock().now()};
}
domain::TranscriptEntry assistant(std::string text) {
  return Entry::assistantMessage{domain::EntryID{Uuid::random()}, std::move(text), false, ManualClock().now()};
}
domain::TranscriptEntry task(domain::EntryID id, std::string title) {
  return Entry::backgroundTask{id, domain::ToolBackgroundTask(domain::ToolBackgroundTask::Kind::command, std::move(title),
                                                              std::nullopt, domain::ToolBackgroundTask::State::running, {},
                                                              std::nullopt),
                               ManualClock().now()};
}
std::string textOf(const domain::TranscriptEntry& entry) {
  if (const auto* message = std::get_if<Entry::assistantMessage>(&entry)) return message->text;
  if (const auto* message = std::get_if<Entry::userMessage>(&entry)) return message->text;
  return {};
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t index = 0; index < times; ++index) text += piece;
  return text;
}

TEST(ToolSessionTranscriptTest, TextsAreCappedByUserPerceivedCharacters) {
  struct Case {
    std::string text;
    std::string stored;
    bool truncated;
  };
  // "é" as e and a combining accent is one character of three bytes.
  const Case cases[] = {
      {repeated("a", 8192), repeated("a", 8192), false},
      {repeated("a", 8193), repeated("a", 8192), true},
      {repeated("e\u0301", 8192), repeated("e\u0301", 8192), false},
      {repeated("e\u0301", 8193), repeated("e\u0301", 8192), true},
      {repeated("\xF0\x9F\x91\x8D", 9000), repeated("\xF0\x9F\x91\x8D", 8192), true},
  };
  for (const auto& [text, stored, truncated] : cases) {
    SessionFixture fixture;
    fixture.run(fixture.session->append({userMessage(text)}));
    const auto held = fixture.run(fixture.session->transcript());
    ASSERT_EQ(held.size(), 1u);
    const auto& message = std::get<Entry::userMessage>(held[0]);
    EXPECT_EQ(message.text, stored);
    EXPECT_EQ(message.truncated, truncated);
    EXPECT_EQ(fixture.run(fixture.session->turn()), 1);
  }
}

TEST(ToolSessionTranscriptTest, FileChangesAreCutToTheirLineAndCharacterLimits) {
  struct Case {
    int lines;
    std::size_t width;
    std::size_t keptLines;
    std::size_t keptCharacters;
  };
  // 450 short lines keep 400; ten lines of 5,000 characters keep 32,768 characters in seven.
  const Case cases[] = {{450, 8, 400, 400 * 8}, {10, 5000, 7, 32768}, {400, 80, 400, 400 * 80}};
  for (const auto& [count, width, keptLines, keptCharacters] : cases) {
    SessionFixture fixture;
    std::string content;
    for (int line = 0; line < count; ++line) content += std::string(width, static_cast<char>('a' + line % 26)) + "\n";
    fixture.run(fixture.session->append(
        {Entry::fileChange{domain::EntryID{Uuid::random()}, domain::FileChange::created("a.txt", content), ManualClock().now()}}));
    const auto held = fixture.run(fixture.session->transcript());
    const auto& change = std::get<Entry::fileChange>(held.at(0)).change;
    SCOPED_TRACE(count);
    EXPECT_EQ(change.truncated, keptLines != static_cast<std::size_t>(count) || keptCharacters != count * width);
    std::size_t lines = 0;
    std::size_t characters = 0;
    for (const auto& hunk : change.hunks) {
      lines += hunk.lines.size();
      for (const auto& line : hunk.lines) characters += line.text.size();
    }
    EXPECT_EQ(lines, keptLines);
    EXPECT_EQ(characters, keptCharacters);
  }
}

TEST(ToolSessionTranscriptTest, SixHundredEntriesInOneCallArePublishedAndTheNewestFiveHundredKept) {
  SessionFixture fixture;
  fixture.run(fixture.session->start());
  auto stream = fixture.run(fixture.session->transcriptUpdates(std::nullopt));
  auto reader = concurrency::testing::Started<std::vector<std::string>>::on(fixture.context, [&]() -> concurrency::Async<std::vector<std::string>> {
    std::vector<std::string> seen;
    while (seen.empty() || seen.back() != "599") {
      auto entry = co_await stream.next();
      if (!entry) break;
      seen.push_back(textOf(*entry));
    }
    co_return seen;
  });
  std::vector<domain::TranscriptEntry> entries;
  for (int index = 0; index < 600; ++index) entries.push_back(assistant(std::to_string(index)));
  fixture.run(fixture.session->append(entries));
  fixture.settle();
  // Published one by one into a buffer of 256: the reader, parked on the first, then finds the newest.
  ASSERT_TRUE(reader->done());
  EXPECT_EQ(reader->value().size(), 257u);
  EXPECT_EQ(reader->value()[1], "344");
  const auto held = fixture.run(fixture.session->transcript());
  ASSERT_EQ(held.size(), 500u);
  EXPECT_EQ(textOf(held.front()), "100");
}

TEST(ToolSessionTranscriptTest, EntriesAfterAnIdAndTasksThatLeftTheTranscript) {
  SessionFixture fixture(ToolChannel::pipes, ToolSessionLimits{.transcriptEntries = 3});
  const domain::EntryID taskID{Uuid::random()};
  fixture.run(fixture.session->append({task(taskID, "build"), assistant("a"), assistant("b"), assistant("c")}));
  const auto held = fixture.run(fixture.session->transcript());
  ASSERT_EQ(held.size(), 3u);
  const auto newest = domain::entryID(held.back());
  EXPECT_TRUE(fixture.run(fixture.session->entries(newest)).empty());
  const auto afterFirst = fixture.run(fixture.session->entries(domain::entryID(held.front())));
  ASSERT_EQ(afterFirst.size(), 2u);
  EXPECT_EQ(textOf(afterFirst[0]), "b");
  // The trimmed task is still served, before the transcript, for no id and for an unknown one.
  for (const auto& after : {std::optional<domain::EntryID>(), std::optional(taskID)}) {
    const auto all = fixture.run(fixture.session->entries(after));
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(domain::entryID(all[0]), taskID);
    EXPECT_EQ(textOf(all[1]), "a");
  }
  // An update of the detached task replaces what is served.
  auto updated = task(taskID, "build again");
  fixture.run(fixture.session->updateTask(updated));
  EXPECT_EQ(fixture.run(fixture.session->entries(std::nullopt))[0], updated);
}

TEST(ToolSessionTranscriptTest, ALaggingSubscriberKeepsTheNewestEntriesAndALateOneTheNewestBacklog) {
  SessionFixture fixture;
  fixture.run(fixture.session->start());
  auto slow = fixture.run(fixture.session->transcriptUpdates(std::nullopt));
  auto quick = fixture.run(fixture.session->transcriptUpdates(std::nullopt));
  std::vector<std::string> quickSeen;
  for (int index = 0; index < 500; ++index) {
    fixture.run(fixture.session->append({assistant(std::to_string(index))}));
    auto entry = fixture.run(quick.next());
    quickSeen.push_back(textOf(*entry));
  }
  EXPECT_EQ(quickSeen.size(), 500u);
  std::vector<std::string> slowSeen;
  while (auto entry = slow.tryNext()) {
    if (!*entry) break;
    slowSeen.push_back(textOf(**entry));
  }
  ASSERT_EQ(slowSeen.size(), 256u);
  EXPECT_EQ(slowSeen.front(), "244");
  EXPECT_EQ(slowSeen.back(), "499");
  auto late = fixture.run(fixture.session->transcriptUpdates(std::nullopt));
  EXPECT_EQ(textOf(*fixture.run(late.next())), "244");
}

TEST(ToolSessionTranscriptTest, SubscribersEndWithTheSessionAndLateOnesGetTheBacklogOnly) {
  SessionFixture fixture;
  fixture.run(fixture.session->start());
  fixture.run(fixture.session->append({userMessage("hello")}));
  auto live = fixture.run(fixture.session->transcriptUpdates(std::nullopt));
  ASSERT_TRUE(fixture.run(fixture.session->stop()).has_value());
  EXPECT_EQ(textOf(*fixture.run(live.next())), "hello");
  EXPECT_EQ(fixture.run(live.next()), std::nullopt);
  auto late = fixture.run(fixture.session->transcriptUpdates(std::nullopt));
  EXPECT_EQ(textOf(*fixture.run(late.next())), "hello");
  EXPECT_EQ(fixture.run(late.next()), std::nullopt);
}

TEST(ClosingQuestionTest, OnlyAQuestionThatEndsTheTextOutsideFencesAndQuotes) {
  struct Case {
    const char* text;
    std::optional<std::string> question;
  };
  const Case cases[] = {
      {"Done.\n**Shall I commit?**", "Shall I commit?"},
      {"Which one\u3000\uFF1F", "Which one\u3000\uFF1F"},
      {"Is it?  \n\n", "Is it?"},
      {"> Is it?", std::nullopt},
      {"```\nIs it?\n```", std::nullopt},
      {"Text\n~~~\nIs it?", std::nullopt},
      {"Is it?\nYes.", std::nullopt},
      {"***", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, question] : cases) EXPECT_EQ(closingQuestion(text), question) << text;
}

}  // namespace
}  // namespace qv::ai
