// The watch's scrollback pages: replacing the question and the identity of cursors and lines.
#include <gtest/gtest.h>

#include "ContractTestSupport.h"
#include "contracts/WatchScrollbackPage.h"

namespace qv::contracts {
namespace {

TEST(WatchScrollbackPage, ReplacingTheQuestionKeepsEverythingElse) {
  const auto buffer = testing::uuid("00112233-4455-6677-8899-AABBCCDDEEFF");
  const auto question = WatchQuestion::make("Go on?", WatchQuestion::Confirmation{"y", "n"},
                                            WatchAnswerability::byTap, false, std::nullopt, {});
  const WatchScrollbackPage page{buffer, {{4, "ls"}, {5, "a.c"}}, true, true, question, testing::sampleTime()};
  const auto without = page.replacingQuestion(std::nullopt);
  EXPECT_EQ(without.question, std::nullopt);
  EXPECT_EQ(without.replacingQuestion(question), page);
  EXPECT_EQ(testing::jsonText(without).find("question"), std::string::npos);

  EXPECT_NE((WatchScrollbackCursor{buffer, 4}), (WatchScrollbackCursor{testing::uuid("00112233-4455-6677-8899-AABBCCDDEE00"), 4}));
  EXPECT_NE((WatchTerminalLine{4, "a"}), (WatchTerminalLine{4, "b"}));
}

}  // namespace
}  // namespace qv::contracts
