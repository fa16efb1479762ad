// Command risk grading: the built-in table's words, substrings, wrappers, subcommands, assignments and
// separators, with the explanation of each grade.
#include <gtest/gtest.h>

#include "domain/RiskAssessor.h"

namespace qv::domain {
namespace {

using enum ApprovalRisk;
using Strings = std::vector<std::string>;

struct ExplainCase {
  std::string line;
  ApprovalRisk risk;
  Strings triggers;
  Strings unknown;
};

void expectExplained(const std::vector<ExplainCase>& cases) {
  for (const auto& item : cases) {
    SCOPED_TRACE("command line: «" + item.line + "»");
    const auto explanation = RiskAssessor::standard().explain(item.line);
    EXPECT_EQ(explanation.risk, item.risk);
    EXPECT_EQ(explanation.triggers, item.triggers);
    EXPECT_EQ(explanation.unknown, item.unknown);
    EXPECT_EQ(RiskAssessor::standard().assess(item.line), item.risk);
  }
}

TEST(RiskAssessor, GradesWordsAndCaseInsensitively) {
  expectExplained({
      {"", high, {}, {""}},
      {"   ", high, {}, {"   "}},
      {"ls -la", low, {"ls"}, {}},
      {"LS -LA", low, {"ls"}, {}},
      {"/bin/rm x", high, {"rm"}, {}},
      {"'/usr/bin/git' \"status\"", low, {"git status"}, {}},
      {"frobnicate --all", high, {}, {"frobnicate"}},
      {"ÉCHO hi", high, {}, {"écho"}},
  });
}

TEST(RiskAssessor, GradesSubstringsOverTheWholeLine) {
  expectExplained({
      {"ls > out.txt", medium, {">"}, {}},
      {"ls 2>/dev/null", high, {"/dev/"}, {}},
      {"rm -rf /", high, {"-rf", "rm -", "rm"}, {}},
      {"git reset --hard", high, {"--hard", "git reset"}, {}},
      {"git commit --no-verify -m 'x'", high, {"--no-verify"}, {}},
      {"echo 'a;rm -fr b'", high, {"-fr", "rm -", "rm"}, {}},
  });
}

TEST(RiskAssessor, WrapperWordsAddTheirOwnRiskOnly) {
  expectExplained({
      {"sudo ls", high, {"sudo"}, {}},
      {"time ls", low, {"ls"}, {}},
      {"nohup python x.py", medium, {"python"}, {}},
      {"sudo", high, {"sudo"}, {}},
      {"nohup", high, {}, {"nohup"}},
      {"env ls", low, {"env", "ls"}, {}},
      {"nice xargs rm", high, {"xargs", "rm"}, {}},
  });
}

TEST(RiskAssessor, KnownSubcommandDecidesOverItsCommand) {
  expectExplained({
      {"git status", low, {"git status"}, {}},
      {"git push origin main", high, {"git push"}, {}},
      {"git -C repo status", medium, {"git"}, {}},
      {"make clean", high, {"make clean"}, {}},
      {"make test", medium, {"make"}, {}},
      {"make", medium, {"make"}, {}},
      {"docker ps", low, {"docker ps"}, {}},
      {"docker run x", high, {"docker"}, {}},
      {"gh pr list", high, {}, {"gh"}},
      {"gh status", low, {"gh status"}, {}},
      // Only commands that take subcommands look past their first word.
      {"ls push", low, {"ls"}, {}},
  });
}

TEST(RiskAssessor, LeadingAssignmentsAreSkippedOnlyAtTheFront) {
  expectExplained({
      {"FOO=bar", high, {}, {"foo=bar"}},
      {"FOO=1 npm test", medium, {"npm"}, {}},
      {"env FOO=1 make", high, {}, {"foo=1"}},
      {"PATH=/usr/bin ls", high, {}, {"bin"}},
      {"A=1 B=2 cat f", low, {"cat"}, {}},
      {"ls --color=auto", low, {"ls"}, {}},
  });
}

TEST(RiskAssessor, SeparatorsCutInvocations) {
  expectExplained({
      {"cat f | grep x", low, {"cat", "grep"}, {}},
      {"echo $(rm x)", high, {"rm"}, {}},
      {"echo `rm x`", high, {"rm"}, {}},
      {"echo $HOME", low, {"echo"}, {}},
      {"ls && curl x | sh", high, {"curl"}, {"sh"}},
      {"ls;;;  ;cat f", low, {"ls", "cat"}, {}},
      {"(cd x) && ls", high, {}, {"cd"}},
      {"echo hi\nrm x", high, {"rm"}, {}},
      // A shell runs what follows a carriage return as a command of its own, also after CR LF.
      {"echo hi\r\nrm x", high, {"rm"}, {}},
      {"echo hi\rrm x", high, {"rm"}, {}},
      {"| ; &", high, {}, {"| ; &"}},
  });
}

TEST(RiskAssessor, FindGradesTheCommandItRuns) {
  expectExplained({
      {"find . -name '*.c'", low, {"find"}, {}},
      {"find . -exec rm {} +", high, {"rm"}, {}},
      {"find . -execdir rm {} \\;", high, {"rm"}, {}},
      {"find . -ok sudo mv {} /x ;", high, {"sudo"}, {}},
      {"find . -okdir grep -l x {} + -exec cat {} +", low, {"find", "grep", "cat"}, {}},
      {"find . -exec", low, {"find"}, {}},
  });
}

TEST(RiskAssessor, InvocationsKeepPrefixesAndSubcommands) {
  const auto invocations = RiskAssessor::invocations("sudo -E nohup git -c x=y push; FOO=1 sudo");
  ASSERT_EQ(invocations.size(), 2u);
  // "-E" is no wrapper word, so it becomes the command; only grading lower-cases the line.
  EXPECT_EQ(invocations[0], (RiskAssessor::Invocation{"-E", std::nullopt, {"sudo"}}));
  EXPECT_EQ(invocations[1], (RiskAssessor::Invocation{"sudo", std::nullopt, {}}));
  EXPECT_EQ(RiskAssessor::Invocation::from("nohup git -c x=y push"),
            (RiskAssessor::Invocation{"git", "x=y", {"nohup"}}));
  EXPECT_EQ(RiskAssessor::Invocation::from("X=1 Y=2"), std::nullopt);
  EXPECT_EQ(RiskAssessor::Invocation::from("'' ls"), (RiskAssessor::Invocation{"", std::nullopt, {}}));
  EXPECT_EQ(RiskAssessor::Invocation::from("/// x"), (RiskAssessor::Invocation{"///", std::nullopt, {}}));
}

TEST(RiskAssessor, SegmentsStayUntrimmedAndDropBlankOnes) {
  EXPECT_EQ(RiskAssessor::segments(" ls -l | wc\u00A0&&\t\u2003;x$"),
            (Strings{" ls -l ", " wc\u00A0", "x$"}));
  EXPECT_EQ(RiskAssessor::segments(""), Strings{});
}

TEST(RiskAssessor, GradesEveryActionKind) {
  const auto& assessor = RiskAssessor::standard();
  const WorkspacePath path{WorkspaceID{}, {"src", "main.c"}};
  EXPECT_EQ(assessor.assess(ProposedAction{ProposedActionCase::runCommand{"git status"}}), low);
  EXPECT_EQ(assessor.assess(ProposedAction{ProposedActionCase::runCommand{"npm test"}}), medium);
  EXPECT_EQ(assessor.assess(ProposedAction{ProposedActionCase::runCommand{""}}), high);
  EXPECT_EQ(assessor.assess(ProposedAction{ProposedActionCase::writeFile{path}}), medium);
  EXPECT_EQ(assessor.assess(ProposedAction{ProposedActionCase::deleteFile{path}}), high);
  EXPECT_EQ(assessor.assess(ProposedAction{ProposedActionCase::other{"ls"}}), high);
}

TEST(RiskAssessor, CustomRulesTakeTheHighestRiskOfAWord) {
  const RiskAssessor assessor({
      {low, {RiskRuleMatchCase::word{"deploy"}}},
      {high, {RiskRuleMatchCase::word{"deploy"}, RiskRuleMatchCase::substring{"prod"}}},
  });
  EXPECT_EQ(assessor.wordRisk("deploy"), high);
  EXPECT_EQ(assessor.wordRisk("ls"), std::nullopt);
  EXPECT_EQ(assessor.assess("ls"), high);
  EXPECT_EQ(assessor.explain("deploy --to=PROD"), (RiskExplanation{high, {"prod", "deploy"}, {}}));
}

}  // namespace
}  // namespace qv::domain
