// Profile checks: version, names, pattern counts, capture numbers, replies, and the cost and validity of
// expressions, with the nested-repeat scan's table.
#include "AIService/ProfileValidation.h"

#include <gtest/gtest.h>

namespace qv::ai {
namespace {

ToolProfile valid() {
  ToolProfile profile;
  profile.formatVersion = 1;
  profile.tool = "t";
  profile.detect.command = "t";
  return profile;
}

std::vector<std::string> texts(const ToolProfile& profile) {
  std::vector<std::string> list;
  for (const auto& issue : ProfileValidation::issues(profile)) list.push_back(issue.text());
  return list;
}

ApprovalPattern pattern(std::string match) {
  ApprovalPattern made;
  made.match = std::move(match);
  return made;
}

TEST(ProfileValidation, ChecksVersionAndNames) {
  EXPECT_TRUE(ProfileValidation::issues(valid()).empty());
  auto profile = valid();
  profile.formatVersion = 2;
  EXPECT_EQ(
      texts(profile),
      std::vector<std::string>{"formatVersion: format version 2 is not supported; this build understands 1"});
  profile = valid();
  profile.tool = " \t ";
  profile.detect.command = "";
  EXPECT_EQ(texts(profile), (std::vector<std::string>{"tool: the tool identifier is empty",
                                                      "detect.command: the command is empty"}));
  profile.tool = "\n";
  profile.detect.command = "x";
  EXPECT_TRUE(texts(profile).empty());
  EXPECT_EQ((ProfileIssue{"", "whole"}).text(), ": whole");
}

TEST(ProfileValidation, ChecksApprovalPatterns) {
  auto profile = valid();
  auto runWithoutCommand = pattern("Run (.*) (.*)");
  runWithoutCommand.action = ApprovalPattern::ActionKind::runCommand;
  runWithoutCommand.captures = ApprovalPattern::Captures{std::nullopt, 2};
  auto badNumbers = pattern("(a)(b)");
  badNumbers.captures = ApprovalPattern::Captures{0, 3};
  auto emptyReply = pattern("ok");
  emptyReply.replies = ApprovalPattern::Replies{"", " "};
  auto spaceReply = pattern("ok");
  spaceReply.replies = ApprovalPattern::Replies{" ", "n"};
  auto broken = pattern("(unclosed");
  broken.captures = ApprovalPattern::Captures{1, std::nullopt};
  profile.patterns.approval = {runWithoutCommand, badNumbers, emptyReply, spaceReply, broken};
  auto found = texts(profile);
  ASSERT_EQ(found.size(), 6u);
  EXPECT_EQ(
      found[0],
      "patterns.approval[0].captures.command: the runCommand action needs a capture group with the command");
  EXPECT_EQ(
      found[1],
      "patterns.approval[1].captures.command: capture groups are numbered from one; zero is the whole match");
  EXPECT_EQ(found[2], "patterns.approval[1].captures.description: the expression has no group 3");
  EXPECT_EQ(
      found[3],
      "patterns.approval[2].replies: an empty reply would send the tool a newline instead of a decision");
  EXPECT_EQ(found[4].rfind("patterns.approval[4].match: the expression does not compile: ", 0), 0u)
      << found[4];
  EXPECT_EQ(found[5], "patterns.approval[4].captures.command: the expression has no group 1");

  auto many = valid();
  many.patterns.approval.assign(33, pattern(""));
  auto manyIssues = texts(many);
  ASSERT_EQ(manyIssues.size(), 34u);
  EXPECT_EQ(manyIssues[0],
            "patterns.approval: more than 32 patterns, each checked against every chunk of output");
  EXPECT_EQ(manyIssues[33], "patterns.approval[32].match: an empty expression matches anything");
}

TEST(ProfileValidation, ChecksTheCostOfExpressions) {
  auto profile = valid();
  profile.patterns.approval = {pattern(std::string(512, 'a')), pattern(std::string(513, '('))};
  profile.patterns.assistantMessage = "(a+)+";
  EXPECT_EQ(
      texts(profile),
      (std::vector<std::string>{
          "patterns.approval[1].match: the expression is longer than 512 characters",
          "patterns.assistantMessage: nested repeats such as (a+)+ cause catastrophic backtracking: on a "
          "non-matching string the match never ends"}));

  struct Case {
    const char* expression;
    bool nested;
  };
  const Case cases[] = {
      {"(a+)+", true},      {"((a+))+", false}, {"(a+){2,5}", false}, {"(a+){2,}", true}, {"(a+)*", true},
      {"\\(a+\\)+", false}, {"([+])+", true},   {"(a?)+", false},     {"(a{1,})*", true}, {"(a+){3}", false},
      {"(a+){2,x}", true},  {"(a+){", false},   {"(a+)", false},      {"a++", false},
  };
  for (const auto& [expression, nested] : cases)
    EXPECT_EQ(ProfileValidation::hasNestedRepeat(expression), nested) << expression;
}

}  // namespace
}  // namespace qv::ai
