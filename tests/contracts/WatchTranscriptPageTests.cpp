// The watch's transcript pages: one entry's message, folding runs of tool calls, ordering, and paging by
// count and character budget before a message or from the newest one.
#include <gtest/gtest.h>

#include "ContractTestSupport.h"
#include "contracts/AITranscriptContracts.h"
#include "contracts/WatchTranscriptPage.h"

namespace qv::contracts {
namespace {

using namespace std::chrono_literals;
using Kind = TranscriptEntryDTO::Kind;
using Role = WatchMessage::Role;

using testing::at;

qv::Uuid idOf(int number) {
  auto id = testing::uuid("00000000-0000-4000-8000-000000000000");
  id.bytes[15] = static_cast<std::uint8_t>(number);
  id.bytes[14] = static_cast<std::uint8_t>(number >> 8);
  return id;
}

TranscriptEntryDTO entry(int number, Kind kind, std::optional<std::string> text = std::nullopt,
                         std::vector<std::int64_t> images = {}) {
  TranscriptEntryDTO dto;
  dto.id = idOf(number);
  dto.kind = kind;
  dto.at = at + std::chrono::seconds(number);
  dto.text = std::move(text);
  if (!images.empty()) {
    dto.images.emplace();
    for (auto index : images) dto.images->push_back({index, std::nullopt, std::nullopt, "i"});
  }
  return dto;
}

TranscriptEntryDTO call(int number, std::optional<std::string> name, std::optional<std::string> text = std::nullopt) {
  auto dto = entry(number, Kind::toolCall, std::move(text), {7});
  dto.name = std::move(name);
  return dto;
}

std::vector<std::string> textsOf(const std::vector<WatchMessage>& messages) {
  std::vector<std::string> texts;
  for (const auto& message : messages) texts.push_back(message.text);
  return texts;
}

TEST(WatchTranscriptPage, EachEntryGivesAtMostOneShortenedMessage) {
  struct Case {
    const char* name;
    TranscriptEntryDTO entry;
    std::optional<std::pair<Role, std::string>> expected;
  };
  auto approved = entry(1, Kind::approval);
  approved.approval = ApprovalRequestDTO{idOf(9), {}, " Run make", {}, {}, {}};
  approved.decision = ApprovalDecisionDTO::approve;
  auto undecided = approved;
  undecided.decision.reset();
  auto emptyApproved = approved;
  emptyApproved.approval->description = "";
  auto rejected = approved;
  rejected.decision = ApprovalDecisionDTO::reject;
  auto change = entry(1, Kind::fileChange);
  change.change = FileChangeDTO{"src/a.c", "edited", {}, false};
  auto task = entry(1, Kind::backgroundTask);
  task.task = BackgroundTaskDTO{"agent", "Scan", std::nullopt, "failed", {}, std::nullopt};
  auto unknownTask = task;
  unknownTask.task->state = "paused";
  const std::vector<Case> cases = {
      {"user text is trimmed", entry(1, Kind::userMessage, " \nhi\n "), std::pair{Role::user, "hi"}},
      {"300 characters stay whole", entry(1, Kind::userMessage, std::string(300, 'u')),
       std::pair{Role::user, std::string(300, 'u')}},
      {"301 characters are cut and marked", entry(1, Kind::userMessage, std::string(301, 'u')),
       std::pair{Role::user, std::string(300, 'u') + "\u2026"}},
      {"an assistant keeps 1200", entry(1, Kind::assistantMessage, std::string(1300, 'a')),
       std::pair{Role::assistant, std::string(1200, 'a') + "\u2026"}},
      {"a blank entry gives nothing", entry(1, Kind::userMessage, "  \n"), std::nullopt},
      {"an approval entry without an approval gives nothing", entry(1, Kind::approval), std::nullopt},
      {"approved", approved, std::pair{Role::approval, "Run make \u2713"}},
      {"rejected", rejected, std::pair{Role::approval, "Run make \u2717"}},
      {"undecided", undecided, std::pair{Role::approval, "Run make"}},
      {"the mark is added before trimming", emptyApproved, std::pair{Role::approval, "\u2713"}},
      {"a change", change, std::pair{Role::change, "edited src/a.c"}},
      {"a failed task", task, std::pair{Role::notice, "\u2717 Scan"}},
      {"an unknown task state reads as running", unknownTask, std::pair{Role::notice, "\u25F7 Scan"}},
      {"a question", entry(1, Kind::question, "Why?"), std::pair{Role::question, "Why?"}},
      {"a tool output gives no message of its own", entry(1, Kind::toolOutput, "x"), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto message = WatchMessage::fromEntry(c.entry);
    ASSERT_EQ(message.has_value(), c.expected.has_value()) << c.name;
    if (!message) continue;
    EXPECT_EQ(message->role, c.expected->first) << c.name;
    EXPECT_EQ(message->text, c.expected->second) << c.name;
    EXPECT_EQ(message->id, c.entry.id) << c.name;
    EXPECT_EQ(message->images, std::nullopt) << c.name;
  }

  const auto pictured = WatchMessage::fromEntry(entry(3, Kind::assistantMessage, "  ", {5, 6, 7, 8, 9}));
  ASSERT_TRUE(pictured);
  EXPECT_EQ(pictured->text, "");
  ASSERT_TRUE(pictured->images);
  EXPECT_EQ(pictured->images->size(), 4u);
  EXPECT_EQ(pictured->images->front(), (WatchImageRef{idOf(3), 5}));
  EXPECT_EQ(pictured->images->front().id(), "00000000-0000-4000-8000-000000000003#5");
}

TEST(WatchTranscriptPage, ToolCallsInARowFoldIntoOneMessage) {
  std::vector<TranscriptEntryDTO> entries = {
      entry(1, Kind::toolOutput, "before any call", {1}),
      call(2, "Read", "a.c"),
      entry(3, Kind::toolOutput, "out", {1, 2, 3}),
      entry(4, Kind::userMessage, "   "),
      call(5, std::nullopt, std::string(70, 'x')),
      entry(6, Kind::toolOutput, "out", {4, 5}),
      call(7, "Edit"),
      call(8, "Edit"),
      call(9, "Edit"),
      call(10, "Edit"),
      call(11, "Edit"),
      call(11, "Edit"),
      entry(12, Kind::assistantMessage, "Done"),
      call(13, std::nullopt, std::nullopt),
  };
  const auto messages = WatchTranscriptPage::messagesOf(entries);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].role, Role::tools);
  EXPECT_EQ(messages[0].id, idOf(2));
  EXPECT_EQ(messages[0].at, entries[1].at);
  EXPECT_EQ(messages[0].text, "Read a.c\n" + std::string(60, 'x') + "\u2026\nEdit\nEdit\nEdit\n+3");
  ASSERT_TRUE(messages[0].images);
  EXPECT_EQ(*messages[0].images, (std::vector<WatchImageRef>{{idOf(3), 1}, {idOf(3), 2}, {idOf(3), 3}, {idOf(6), 4}}))
      << "only the outputs' images, at most four";
  EXPECT_EQ(messages[1].text, "Done");
  EXPECT_EQ(messages[2].role, Role::tools);
  EXPECT_EQ(messages[2].text, "");
  EXPECT_EQ(messages[2].images, std::nullopt);
}

TEST(WatchTranscriptPage, EntriesAreOrderedByTimeKeepingTheOrderOfEqualTimes) {
  auto late = entry(1, Kind::userMessage, "late");
  late.at = at + 10s;
  auto first = entry(2, Kind::userMessage, "first");
  auto second = entry(3, Kind::userMessage, "second");
  second.at = first.at;
  EXPECT_EQ(textsOf(WatchTranscriptPage::messagesOf({late, first, second})),
            (std::vector<std::string>{"first", "second", "late"}));
}

TEST(WatchTranscriptPage, PagesEndBeforeAKnownMessageWithinCountAndBudget) {
  std::vector<TranscriptEntryDTO> twenty;
  for (int number = 1; number <= 20; ++number) twenty.push_back(entry(number, Kind::userMessage, std::to_string(number)));
  const auto newest = WatchTranscriptPage::make(twenty, std::nullopt, std::nullopt, std::nullopt, at);
  EXPECT_EQ(newest.messages.size(), 15u);
  EXPECT_EQ(newest.messages.front().text, "6");
  EXPECT_EQ(newest.messages.back().text, "20");
  EXPECT_TRUE(newest.hasEarlier);
  EXPECT_EQ(newest.takenAt, at);
  const auto earlier = WatchTranscriptPage::make(twenty, idOf(6), std::nullopt, std::nullopt, at);
  EXPECT_EQ(textsOf(earlier.messages), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_FALSE(earlier.hasEarlier);

  std::vector<TranscriptEntryDTO> folded = {entry(1, Kind::userMessage, "a"), call(2, "Read"), call(3, "Read"),
                                            entry(4, Kind::toolOutput, "o")};
  for (const auto& before : {idOf(1), idOf(3), idOf(4), idOf(99)}) {
    const auto page = WatchTranscriptPage::make(folded, before, std::nullopt, std::nullopt, at);
    EXPECT_TRUE(page.messages.empty());
    EXPECT_FALSE(page.hasEarlier);
  }
  EXPECT_TRUE(WatchTranscriptPage::make({}, std::nullopt, std::nullopt, std::nullopt, at).messages.empty());

  std::vector<TranscriptEntryDTO> long_;
  for (int number = 1; number <= 30; ++number)
    long_.push_back(entry(number, Kind::assistantMessage, std::string(1500, 'a')));
  const auto budgeted = WatchTranscriptPage::make(long_, idOf(30), std::nullopt, std::nullopt, at);
  EXPECT_EQ(budgeted.messages.size(), 19u) << "19 × 1201 = 22819; a twentieth would make 24020";
  EXPECT_EQ(budgeted.messages.back().id, idOf(29));
  EXPECT_TRUE(budgeted.hasEarlier);

}

TEST(WatchTranscriptPage, RolesReadLenientlyAndTheRequestLeavesOutAnAbsentBefore) {
  const auto message = testing::fromJson<WatchMessage>(
      R"({"id":"00000000-0000-4000-8000-000000000001","role":"system","text":"","at":0})");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->role, Role::notice);
  EXPECT_EQ(qv::fromRaw<Role>("system"), std::nullopt);
  EXPECT_EQ(testing::jsonText(TranscriptPageRequest{idOf(1), std::nullopt}),
            R"({"session":"00000000-0000-4000-8000-000000000001"})");
  EXPECT_EQ(testing::fromJson<TranscriptPageRequest>(R"({"session":"00000000-0000-4000-8000-000000000001","before":null})"),
            (TranscriptPageRequest{idOf(1), std::nullopt}));
}

}  // namespace
}  // namespace qv::contracts
