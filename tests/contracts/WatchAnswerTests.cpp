// The watch companion's answers: the conversation's last message, the tail's question, labels and the
// case-keyed reading of answers and refusals.
#include <gtest/gtest.h>

#include "ContractTestSupport.h"
#include "contracts/WatchAnswer.h"

namespace qv::contracts {
namespace {

using testing::fromJson;
using testing::jsonText;
namespace Answer = WatchAnswerCase;

using testing::at;

std::optional<std::string> lastMessage(std::optional<std::string> text) {
  return WatchConversation::make(text, std::nullopt, std::nullopt, at).lastMessage;
}

TEST(WatchAnswer, AConversationKeepsTheEndOfItsLastMessage) {
  EXPECT_EQ(lastMessage(std::string(600, 'm')), std::string(600, 'm'));
  EXPECT_EQ(lastMessage("a" + std::string(600, 'm')), "\u2026" + std::string(600, 'm'));
  EXPECT_EQ(lastMessage("\n\n " + std::string(598, 'm') + " \n"), std::string(598, 'm'));
  EXPECT_EQ(lastMessage("ab \n" + std::string(598, 'm')), "\u2026 \n" + std::string(598, 'm'))
      << "what the cut keeps is not trimmed again";
  EXPECT_EQ(lastMessage(" \n\t"), "");
  EXPECT_EQ(lastMessage(std::nullopt), std::nullopt);

  std::string flags;
  for (int index = 0; index < 601; ++index) flags += "\U0001F1E9\U0001F1EA";
  EXPECT_EQ(lastMessage(flags), "\u2026" + flags.substr(8)) << "a flag is one character and stays whole";

  const WatchConversation long_{std::string(5000, 'x'), std::nullopt, std::nullopt, at};
  EXPECT_EQ(fromJson<WatchConversation>(jsonText(long_))->lastMessage->size(), 5000u);
}

TEST(WatchAnswer, ReplacingATailsQuestionKeepsEverythingElse) {
  const auto question = WatchQuestion::make("Go?", WatchQuestion::Confirmation{"y", "n"}, WatchAnswerability::byTap,
                                            false, std::nullopt, {});
  const WatchTerminalTail tail{{"$ make", "ok"}, true, question, at};
  const auto without = tail.replacingQuestion(std::nullopt);
  EXPECT_EQ(without, (WatchTerminalTail{tail.lines, true, std::nullopt, at}));
  EXPECT_EQ(without.replacingQuestion(question), tail);
}

TEST(WatchAnswer, LabelsNameTheCaseAndNothingOfItsContent) {
  EXPECT_EQ(label(WatchAnswer{Answer::refused{WatchRefusal::phoneLockedSinceRestart}}), "refused.phoneLockedSinceRestart");
  EXPECT_EQ(label(WatchAnswer{Answer::image{}}), "image(0 bytes)");
  EXPECT_EQ(label(WatchAnswer{Answer::image{qv::Bytes{1}}}), "image(1 bytes)");
  EXPECT_EQ(label(WatchAnswer{Answer::done{}}), "done");
  EXPECT_EQ(label(WatchAnswer{Answer::terminals{std::vector<WatchStatus::Terminal>(3)}}), "terminals");
  EXPECT_EQ(label(WatchAnswer{Answer::log{}}), "log");
}

TEST(WatchAnswer, DecodingNeedsExactlyOneCase) {
  struct Case {
    const char* json;
    std::optional<std::size_t> index;
  };
  const std::vector<Case> cases = {
      {R"({"done":{}})", 2},
      {R"({"done":true})", std::nullopt},
      {R"({"done":{},"tail":{}})", std::nullopt},
      {R"({"finished":{}})", std::nullopt},
      {R"({"done":{},"finished":{}})", 2},
      {R"({"refused":{}})", std::nullopt},
      {R"({"refused":{"_0":"sessionGone"}})", 3},
      {R"({"refused":{"_0":"SessionGone"}})", std::nullopt},
      {R"({"refused":{"_0":"sessiongone"}})", std::nullopt},
      {R"({"image":{"_0":"AAE="}})", 14},
  };
  for (const auto& c : cases) {
    const auto read = fromJson<WatchAnswer>(c.json);
    ASSERT_EQ(read.has_value(), c.index.has_value()) << c.json;
    if (read) {
      EXPECT_EQ(read->index(), *c.index) << c.json;
    }
  }
}

}  // namespace
}  // namespace qv::contracts
