// The grading of a proposed shell command as low, medium or high risk, from a table of word and substring
// rules, and the explanation of a grade.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "domain/AITool.h"
#include "domain/ApprovalRisk.h"

namespace qv::domain {

namespace RiskRuleMatchCase {
// Hits a command, subcommand or wrapper token that equals the text exactly.
struct word {
  std::string text;
  friend bool operator==(const word&, const word&) = default;
};
// Hits when the text occurs anywhere in the lower-cased command line.
struct substring {
  std::string text;
  friend bool operator==(const substring&, const substring&) = default;
};
}  // namespace RiskRuleMatchCase

struct RiskRule {
  using Match = std::variant<RiskRuleMatchCase::word, RiskRuleMatchCase::substring>;

  ApprovalRisk risk = ApprovalRisk::high;
  // The rule applies when any of these hits.
  std::vector<Match> any;

  friend bool operator==(const RiskRule&, const RiskRule&) = default;
};

struct RiskExplanation {
  ApprovalRisk risk = ApprovalRisk::high;
  // The entries and words that carry the grade.
  std::vector<std::string> triggers;
  // Commands no rule knows; filled only for a high grade.
  std::vector<std::string> unknown;

  friend bool operator==(const RiskExplanation&, const RiskExplanation&) = default;
};

class RiskAssessor {
 public:
  // One simple command of a command line.
  struct Invocation {
    std::string command;
    std::optional<std::string> subcommand;
    // The wrapper words (sudo, env, nohup, ...) before the command, in order.
    std::vector<std::string> prefixes;

    // The invocation a segment holds, or none when it holds only assignments or nothing.
    static std::optional<Invocation> from(std::string_view segment);
    friend bool operator==(const Invocation&, const Invocation&) = default;
  };

  explicit RiskAssessor(std::vector<RiskRule> rules);

  // The built-in table every grader in the agent uses.
  static const RiskAssessor& standard();

  const std::vector<RiskRule>& rules() const { return rules_; }

  // The grade of a command line; what no rule knows is high.
  ApprovalRisk assess(std::string_view commandLine) const;
  ApprovalRisk assess(const ProposedAction& action) const;
  RiskExplanation explain(std::string_view commandLine) const;

  // The command line cut at "|", ";", "&", "`", line breaks, "$(", "(" and ")"; blank segments dropped.
  // Quotes do not protect a separator.
  static std::vector<std::string> segments(std::string_view text);
  // The invocations of every segment, in order. The command that `find` runs for -exec, -execdir, -ok
  // and -okdir counts as an invocation of its own, after the find.
  static std::vector<Invocation> invocations(std::string_view text);
  // The highest risk of the rules that hold the token as a word, or none.
  std::optional<ApprovalRisk> wordRisk(std::string_view token) const;
  // A known subcommand decides over its command; wrapper words with a rule add their own risk.
  ApprovalRisk risk(const Invocation& invocation) const;

 private:
  std::vector<RiskRule> rules_;
  std::unordered_map<std::string, ApprovalRisk> words_;
};

}  // namespace qv::domain
