// Profile checks: version, names, approval patterns and the cost of their expressions.
#include "AIService/ProfileValidation.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <optional>

#include "core/Text.h"

namespace qv::ai {

std::string ProfileIssue::text() const {
  return path + ": " + message;
}

namespace ProfileValidation {

namespace {

// The number of capture groups, or the compiler's description of why the expression does not compile.
struct Compiled {
  std::optional<std::int64_t> groups;
  std::string error;
};

Compiled compile(const std::string& expression) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where;
  std::unique_ptr<icu::RegexPattern> pattern(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(expression), 0, where, status));
  if (U_FAILURE(status) || !pattern) return {std::nullopt, u_errorName(status)};
  UErrorCode matcherStatus = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(matcherStatus));
  if (U_FAILURE(matcherStatus) || !matcher) return {std::nullopt, u_errorName(matcherStatus)};
  return {matcher->groupCount(), {}};
}

bool isOpenEndedCount(const icu::UnicodeString& expression, std::int32_t at) {
  if (at + 1 >= expression.length()) return false;
  std::int32_t lastComma = -1;
  std::int32_t close = -1;
  for (std::int32_t index = at + 1; index < expression.length(); ++index) {
    const auto unit = expression.charAt(index);
    if (unit == u'}') {
      close = index;
      break;
    }
    if (unit == u',') lastComma = index;
  }
  if (close < 0 || lastComma < 0) return false;
  for (std::int32_t index = lastComma + 1; index < close; ++index)
    if (u_isdigit(expression.char32At(index)) || u_charType(expression.char32At(index)) == U_OTHER_NUMBER ||
        u_charType(expression.char32At(index)) == U_LETTER_NUMBER)
      return false;
  return true;
}

std::optional<std::string> expressionIssue(const std::string& expression) {
  if (expression.empty()) return "an empty expression matches anything";
  if (static_cast<std::int64_t>(text::graphemeCount(expression)) > maximumExpressionLength)
    return "the expression is longer than " + std::to_string(maximumExpressionLength) + " characters";
  if (hasNestedRepeat(expression))
    return "nested repeats such as (a+)+ cause catastrophic backtracking: on a non-matching string the match "
           "never "
           "ends";
  auto compiled = compile(expression);
  if (!compiled.groups) return "the expression does not compile: " + compiled.error;
  return std::nullopt;
}

void patternIssues(const ApprovalPattern& pattern, const std::string& path,
                   std::vector<ProfileIssue>& issues) {
  if (auto issue = expressionIssue(pattern.match)) issues.push_back({path + ".match", *issue});
  if (pattern.action == ApprovalPattern::ActionKind::runCommand &&
      !(pattern.captures && pattern.captures->command))
    issues.push_back(
        {path + ".captures.command", "the runCommand action needs a capture group with the command"});
  if (pattern.captures) {
    for (auto [name, number] : {std::pair{"command", pattern.captures->command},
                                std::pair{"description", pattern.captures->description}}) {
      if (!number) continue;
      const auto where = path + ".captures." + name;
      if (*number < 1) {
        issues.push_back({where, "capture groups are numbered from one; zero is the whole match"});
        continue;
      }
      auto compiled = compile(pattern.match);
      if (!compiled.groups || *compiled.groups < *number)
        issues.push_back({where, "the expression has no group " + std::to_string(*number)});
    }
  }
  if (pattern.replies && (pattern.replies->approve.empty() || pattern.replies->reject.empty()))
    issues.push_back(
        {path + ".replies", "an empty reply would send the tool a newline instead of a decision"});
}

}  // namespace

bool hasNestedRepeat(std::string_view text) {
  const auto expression =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  std::int64_t depth = 0;
  std::vector<bool> marked{false};
  const auto mark = [&] {
    if (static_cast<std::size_t>(depth) >= marked.size()) marked.resize(depth + 1, false);
    marked[depth] = true;
  };
  const auto isMarked = [&] { return static_cast<std::size_t>(depth) < marked.size() && marked[depth]; };
  for (std::int32_t index = 0; index < expression.length(); ++index) {
    const auto unit = expression.charAt(index);
    if (unit == u'\\') {
      ++index;
    } else if (unit == u'(') {
      ++depth;
      if (static_cast<std::size_t>(depth) < marked.size()) marked[depth] = false;
    } else if (unit == u')') {
      if (isMarked() && index + 1 < expression.length()) {
        const auto next = expression.charAt(index + 1);
        if (next == u'*' || next == u'+' || (next == u'{' && isOpenEndedCount(expression, index + 1)))
          return true;
      }
      if (static_cast<std::size_t>(depth) < marked.size()) marked[depth] = false;
      if (depth > 0) --depth;
    } else if ((unit == u'*' || unit == u'+') && depth > 0) {
      mark();
    } else if (unit == u'{' && depth > 0 && isOpenEndedCount(expression, index)) {
      mark();
    }
  }
  return false;
}

std::vector<ProfileIssue> issues(const ToolProfile& profile) {
  std::vector<ProfileIssue> found;
  if (profile.formatVersion != ToolProfile::currentFormatVersion)
    found.push_back({"formatVersion", "format version " + std::to_string(profile.formatVersion) +
                                          " is not supported; this build understands " +
                                          std::to_string(ToolProfile::currentFormatVersion)});
  if (text::trimSpaces(profile.tool).empty()) found.push_back({"tool", "the tool identifier is empty"});
  if (text::trimSpaces(profile.detect.command).empty())
    found.push_back({"detect.command", "the command is empty"});
  const auto& approval = profile.patterns.approval;
  if (static_cast<std::int64_t>(approval.size()) > maximumApprovalPatterns)
    found.push_back({"patterns.approval", "more than " + std::to_string(maximumApprovalPatterns) +
                                              " patterns, each checked against every chunk of output"});
  for (std::size_t index = 0; index < approval.size(); ++index)
    patternIssues(approval[index], "patterns.approval[" + std::to_string(index) + "]", found);
  if (profile.patterns.assistantMessage)
    if (auto issue = expressionIssue(*profile.patterns.assistantMessage))
      found.push_back({"patterns.assistantMessage", *issue});
  return found;
}

}  // namespace ProfileValidation

}  // namespace qv::ai
