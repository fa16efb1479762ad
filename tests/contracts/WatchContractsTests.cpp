// The watch companion's request keys and the compact copy of a question sent to the watch.
#include <gtest/gtest.h>

#include "ContractTestSupport.h"
#include "contracts/WatchContracts.h"

namespace qv::contracts {
namespace {

using testing::fromJson;
using testing::jsonText;

TEST(WatchAsk, CaseKeysFollowTheCodingKeys) {
  EXPECT_EQ(qv::caseCount<WatchAskCodingKeys>(), 23u);
  EXPECT_EQ(std::variant_size_v<WatchAsk>, 23u);
  const auto keys = qv::allCases<WatchAskCodingKeys>();
  for (std::size_t index = 0; index < keys.size(); ++index) {
    const auto key = qv::rawValue(keys[index]);
    const auto read = fromJson<WatchAsk>("{\"" + std::string(key) + "\":{}}");
    ASSERT_TRUE(read) << key;
    EXPECT_EQ(read->index(), index) << key;
    EXPECT_EQ(jsonText(*read), "{\"" + std::string(key) + "\":{}}");
  }
  EXPECT_EQ(qv::fromRaw<WatchAskCodingKeys>("processLog"), WatchAskCodingKeys::processLog);
  EXPECT_EQ(qv::fromRaw<WatchAskCodingKeys>("Terminals"), std::nullopt);
}

WatchQuestion choiceQuestion(std::size_t options) {
  WatchQuestion question;
  question.question = "Which?";
  WatchQuestion::Choice choice;
  for (std::size_t index = 0; index < options; ++index)
    choice.options.push_back({std::to_string(index + 1), std::string(130, static_cast<char>('a' + index))});
  question.form = choice;
  question.answerability = WatchAnswerability::byTap;
  question.optionCount = static_cast<std::int64_t>(options);
  question.context = {"one", "two", "three"};
  question.contextLineCount = 3;
  return question;
}

TEST(WatchQuestion, CompactForWatch) {
  const auto original = choiceQuestion(9);
  const auto compact = original.compactForWatch();
  const auto& options = std::get<WatchQuestion::Choice>(compact.form).options;
  ASSERT_EQ(options.size(), 6u);
  EXPECT_EQ(options[5].reply, "6");
  EXPECT_EQ(options[5].title, std::string(120, 'f'));
  EXPECT_EQ(compact.optionCount, 9);
  EXPECT_TRUE(compact.context.empty());
  EXPECT_EQ(compact.contextLineCount, 3);
  EXPECT_EQ(compact.question, original.question);
  EXPECT_EQ(std::get<WatchQuestion::Choice>(original.form).options.size(), 9u);
}

TEST(WatchQuestion, SubjectsOverOneHundredTwentyCharactersAreCut) {
  struct Case {
    std::optional<std::string> subject;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {std::string(120, 's'), std::string(120, 's')},
      {std::string(121, 's'), std::string(119, 's') + "\u2026"},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    WatchQuestion question;
    question.form = WatchQuestion::Confirmation{"Allow", "Deny"};
    question.subject = c.subject;
    const auto compact = question.compactForWatch();
    EXPECT_EQ(compact.subject, c.expected);
    EXPECT_EQ(compact.form, question.form);
  }
}

TEST(WatchQuestion, JsonForm) {
  WatchQuestion question;
  question.question = "Go on?";
  question.form = WatchQuestion::Confirmation{"Yes", "No"};
  question.answerability = WatchAnswerability::byConfirmation;
  EXPECT_EQ(
      jsonText(question),
      testing::golden("watch", "WatchQuestion.confirmation"));
  EXPECT_EQ(fromJson<WatchQuestion>(jsonText(choiceQuestion(2))), choiceQuestion(2));
}

}  // namespace
}  // namespace qv::contracts
