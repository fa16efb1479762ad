// Profile documents: what reads, with which defaults, what makes a document unreadable, writing back,
// and the argument list a task gives.
#include "AIService/ToolProfile.h"

#include <gtest/gtest.h>

namespace qv::ai {
namespace {

std::string document(const std::string& rest) {
  return R"({"formatVersion":1,"tool":"t","detect":{"command":"t"})" + rest + "}";
}

TEST(ToolProfile, ReadsTheSmallestDocumentWithDefaults) {
  for (const auto& extra :
       {std::string(), std::string(R"(,"patterns":{})"), std::string(R"(,"patterns":null)")}) {
    auto profile = ToolProfile::read(document(extra));
    ASSERT_TRUE(profile.has_value()) << profile.error();
    EXPECT_FALSE(profile->displayName);
    EXPECT_FALSE(profile->launch);
    EXPECT_TRUE(profile->patterns.isEmpty());
  }
  auto full = ToolProfile::read(document(
      R"(,"displayName":"T","launch":{},"extra":1,"patterns":{"assistantMessage":"^> ","approval":[)"
      R"({"match":"Run (.*)\\?","action":"runCommand","risk":"high","captures":{},"replies":{"approve":"1","reject":"3"}},)"
      R"({"match":"x"}]})"));
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->launch, ToolProfile::Launch{});
  ASSERT_EQ(full->patterns.approval.size(), 2u);
  const auto& first = full->patterns.approval[0];
  EXPECT_EQ(first.action, ApprovalPattern::ActionKind::runCommand);
  EXPECT_EQ(first.risk, ApprovalPattern::RiskLevel::high);
  EXPECT_EQ(first.captures, ApprovalPattern::Captures{});
  EXPECT_EQ(first.replies, (ApprovalPattern::Replies{"1", "3"}));
  EXPECT_EQ(full->patterns.approval[1].action, ApprovalPattern::ActionKind::other);
  EXPECT_FALSE(full->patterns.approval[1].risk);
  EXPECT_EQ(ToolProfile::read(full->write()), full);
}

TEST(ToolProfile, RefusesDocumentsWithMissingOrMistypedParts) {
  const std::string cases[] = {
      R"({"tool":"t","detect":{"command":"t"}})",
      R"({"formatVersion":1,"detect":{"command":"t"}})",
      R"({"formatVersion":1,"tool":"t"})",
      document(R"(,"patterns":{"approval":[{"match":"x","action":"RunCommand"}]})"),
      document(R"(,"patterns":{"approval":[{"match":"x","risk":"severe"}]})"),
      document(R"(,"patterns":{"approval":[{"match":"x","replies":{"approve":"y"}}]})"),
      document(R"(,"launch":{"args":"--task"})"),
      document(R"(,"detect":{"command":"t","versionArgs":[1]})"),
      "[]",
  };
  for (const auto& text : cases) EXPECT_FALSE(ToolProfile::read(text).has_value()) << text;
}

TEST(ToolProfile, WritesDefaultsAndLeavesAbsentValuesOut) {
  auto profile = ToolProfile::read(document(R"(,"launch":{},"patterns":{"approval":[{"match":"m"}]})"));
  ASSERT_TRUE(profile.has_value());
  EXPECT_EQ(profile->write(),
            R"({"formatVersion":1,"tool":"t","detect":{"command":"t"},"launch":{"args":[],"env":{}},)"
            R"("patterns":{"approval":[{"match":"m","action":"other"}]}})");
}

TEST(ToolProfile, BuildsTheArgumentsForATask) {
  ToolProfile bare;
  EXPECT_EQ(bare.arguments(""), std::vector<std::string>{});
  EXPECT_EQ(bare.arguments("  spaced \n"), std::vector<std::string>{"  spaced \n"});

  ToolProfile launched;
  launched.launch = ToolProfile::Launch{{"--yes", "-p={{task}}+{{task}}", "{{task}}", "end"}, {}};
  EXPECT_EQ(launched.arguments("  fix it \n"),
            (std::vector<std::string>{"--yes", "-p=fix it+fix it", "fix it", "end"}));
  EXPECT_EQ(launched.arguments(" \t"), (std::vector<std::string>{"--yes", "end"}));
  launched.launch->args.clear();
  EXPECT_EQ(launched.arguments("task"), std::vector<std::string>{});
}

}  // namespace
}  // namespace qv::ai
