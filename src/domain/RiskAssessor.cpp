// The built-in risk table, the cutting of a command line into invocations, and their grading.
#include "domain/RiskAssessor.h"

#include <algorithm>
#include <span>
#include <unordered_set>

#include "core/Text.h"
#include "domain/detail/TextScan.h"

namespace qv::domain {

namespace {

using Word = RiskRuleMatchCase::word;
using Substring = RiskRuleMatchCase::substring;

RiskRule wordRule(ApprovalRisk risk, std::initializer_list<std::string_view> words,
                  std::initializer_list<std::string_view> substrings = {}) {
  RiskRule rule{risk, {}};
  for (auto word : words) rule.any.emplace_back(Word{std::string(word)});
  for (auto text : substrings) rule.any.emplace_back(Substring{std::string(text)});
  return rule;
}

std::vector<RiskRule> standardRules() {
  return {
      wordRule(ApprovalRisk::low,
               {"ls",       "ll",  "cat",  "bat",    "head",  "tail",   "less", "more",  "grep",
                "rg",       "ag",  "find", "fd",     "wc",    "file",   "stat", "tree",  "du",
                "df",       "ps",  "pwd",  "whoami", "which", "type",   "date", "uname", "env",
                "printenv", "man", "echo", "diff",   "open",  "status", "log",  "show",  "blame"}),
      wordRule(ApprovalRisk::medium,
               {"cp",     "mv",   "mkdir",  "touch",      "ln",       "sed",    "awk",    "patch",
                "tee",    "git",  "add",    "commit",     "checkout", "switch", "stash",  "merge",
                "rebase", "make", "swift",  "xcodebuild", "cargo",    "go",     "python", "python3",
                "node",   "ruby", "bundle", "gradle",     "mvn",      "npm",    "npx",    "yarn",
                "pnpm",   "bun",  "pip",    "pip3",       "uv",       "brew",   "pod"},
               {">", ">>"}),
      wordRule(
          ApprovalRisk::high,
          {"rm",        "rmdir",  "shred",     "srm",       "dd",        "mkfs",     "diskutil", "truncate",
           "chmod",     "chown",  "chgrp",     "chflags",   "sudo",      "su",       "doas",     "kill",
           "killall",   "pkill",  "launchctl", "systemctl", "reboot",    "shutdown", "halt",     "defaults",
           "curl",      "wget",   "ssh",       "scp",       "sftp",      "rsync",    "nc",       "ncat",
           "ftp",       "telnet", "docker",    "kubectl",   "terraform", "aws",      "gcloud",   "az",
           "heroku",    "eval",   "exec",      "xargs",     "push",      "reset",    "clean",    "publish",
           "uninstall", "prune",  "destroy",   "drop"},
          {"-rf", "-fr", "--force", "--hard", "-delete", "--no-verify", "rm -", "/dev/"}),
  };
}

using WordSet = std::unordered_set<std::string_view>;

const WordSet& wrapperWords() {
  static const WordSet words{"sudo", "doas", "env", "time", "nohup", "nice", "xargs", "command", "exec"};
  return words;
}

const WordSet& subcommandCommands() {
  static const WordSet words{"git",    "npm",  "npx",       "yarn",      "pnpm",    "bun",       "pip",
                             "pip3",   "uv",   "brew",      "docker",    "kubectl", "terraform", "aws",
                             "gcloud", "az",   "gh",        "cargo",     "go",      "swift",     "pod",
                             "bundle", "make", "systemctl", "launchctl", "defaults"};
  return words;
}

// The options of find that run the words after them, up to ";" or "+", as a command.
const WordSet& findRunOptions() {
  static const WordSet words{"-exec", "-execdir", "-ok", "-okdir"};
  return words;
}

bool isTokenBreak(std::string_view character) {
  return character == " " || character == "\t" || character == "\n";
}

bool isQuote(std::string_view character) {
  return character == "'" || character == "\"" || character == "`";
}

// Step 2 of the cutting: quotes trimmed, then the last non-empty path piece.
std::string normalisedToken(std::string_view token) {
  auto characters = detail::graphemes(token);
  std::size_t first = 0;
  std::size_t last = characters.size();
  while (first < last && isQuote(characters[first])) ++first;
  while (last > first && isQuote(characters[last - 1])) --last;
  if (first == last) return {};
  std::string lastPiece;
  std::string piece;
  std::string trimmed;
  for (std::size_t index = first; index < last; ++index) {
    trimmed += characters[index];
    if (characters[index] == "/") {
      if (!piece.empty()) lastPiece = std::move(piece);
      piece.clear();
    } else {
      piece += characters[index];
    }
  }
  if (!piece.empty()) lastPiece = std::move(piece);
  return lastPiece.empty() ? trimmed : lastPiece;
}

std::vector<std::string> tokens(std::string_view segment) {
  std::vector<std::string> result;
  std::string current;
  auto flush = [&] {
    if (!current.empty()) result.push_back(normalisedToken(current));
    current.clear();
  };
  for (auto character : detail::graphemes(segment)) {
    if (isTokenBreak(character)) {
      flush();
    } else {
      current += character;
    }
  }
  flush();
  return result;
}

bool isAssignment(std::string_view token) {
  return token.find('=') != std::string_view::npos && !token.starts_with('-');
}

// Steps 3 to 7 of the cutting, on tokens already normalised; `skipAssignments` only at a segment's front.
std::optional<RiskAssessor::Invocation> invocationOf(std::span<const std::string> words,
                                                     bool skipAssignments) {
  std::size_t index = 0;
  if (skipAssignments)
    while (index < words.size() && isAssignment(words[index])) ++index;
  RiskAssessor::Invocation invocation;
  while (index < words.size() && wrapperWords().contains(words[index]))
    invocation.prefixes.push_back(words[index++]);
  if (index < words.size()) {
    invocation.command = words[index];
    if (subcommandCommands().contains(invocation.command)) {
      const auto found = std::find_if(words.begin() + static_cast<std::ptrdiff_t>(index) + 1, words.end(),
                                      [](const std::string& word) { return !word.starts_with('-'); });
      if (found != words.end()) invocation.subcommand = *found;
    }
    return invocation;
  }
  if (invocation.prefixes.empty()) return std::nullopt;
  invocation.command = std::move(invocation.prefixes.back());
  invocation.prefixes.pop_back();
  return invocation;
}

// The commands `find` would run for its -exec family of options.
void appendFindRuns(std::span<const std::string> words, std::vector<RiskAssessor::Invocation>& into) {
  for (std::size_t index = 0; index < words.size(); ++index) {
    if (!findRunOptions().contains(words[index])) continue;
    std::size_t end = index + 1;
    while (end < words.size() && words[end] != "+" && words[end] != ";" && words[end] != "\\") ++end;
    if (auto run = invocationOf(words.subspan(index + 1, end - index - 1), false))
      into.push_back(std::move(*run));
    index = end;
  }
}

void appendUnique(std::vector<std::string>& list, std::string entry) {
  if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(std::move(entry));
}

}  // namespace

RiskAssessor::RiskAssessor(std::vector<RiskRule> rules) : rules_(std::move(rules)) {
  for (const auto& rule : rules_)
    for (const auto& match : rule.any)
      if (const auto* word = std::get_if<Word>(&match)) {
        auto [slot, inserted] = words_.try_emplace(word->text, rule.risk);
        if (!inserted) slot->second = std::max(slot->second, rule.risk);
      }
}

const RiskAssessor& RiskAssessor::standard() {
  static const RiskAssessor assessor(standardRules());
  return assessor;
}

std::vector<std::string> RiskAssessor::segments(std::string_view text) {
  std::vector<std::string> result;
  std::string current;
  bool blank = true;
  auto end = [&] {
    if (!blank) result.push_back(std::move(current));
    current.clear();
    blank = true;
  };
  const auto characters = detail::graphemes(text);
  for (std::size_t index = 0; index < characters.size(); ++index) {
    const auto character = characters[index];
    // A carriage return ends a command for a shell as a line feed does, also as part of CR LF.
    if (character == "|" || character == ";" || character == "&" || character == "`" || character == "\n" ||
        character == "\r" || character == "\r\n" || character == "(" || character == ")") {
      end();
    } else if (character == "$" && index + 1 < characters.size() && characters[index + 1] == "(") {
      end();
      ++index;
    } else {
      current += character;
      blank = blank && detail::isBlank(character);
    }
  }
  end();
  return result;
}

std::optional<RiskAssessor::Invocation> RiskAssessor::Invocation::from(std::string_view segment) {
  const auto words = tokens(segment);
  return invocationOf(words, true);
}

std::vector<RiskAssessor::Invocation> RiskAssessor::invocations(std::string_view text) {
  std::vector<Invocation> result;
  for (const auto& segment : segments(text)) {
    const auto words = tokens(segment);
    auto invocation = invocationOf(words, true);
    if (!invocation) continue;
    const bool isFind = invocation->command == "find";
    result.push_back(std::move(*invocation));
    if (isFind) appendFindRuns(words, result);
  }
  return result;
}

std::optional<ApprovalRisk> RiskAssessor::wordRisk(std::string_view token) const {
  const auto found = words_.find(std::string(token));
  if (found == words_.end()) return std::nullopt;
  return found->second;
}

ApprovalRisk RiskAssessor::risk(const Invocation& invocation) const {
  std::optional<ApprovalRisk> highest;
  auto collect = [&](ApprovalRisk risk) { highest = highest ? std::max(*highest, risk) : risk; };
  for (const auto& prefix : invocation.prefixes)
    if (const auto risk = wordRisk(prefix)) collect(*risk);
  const auto subcommandRisk = invocation.subcommand ? wordRisk(*invocation.subcommand) : std::nullopt;
  collect(subcommandRisk ? *subcommandRisk : wordRisk(invocation.command).value_or(ApprovalRisk::high));
  return *highest;
}

namespace {
// Grades and the invocations they came from, shared by assess and explain.
struct Grading {
  std::string lowered;
  std::vector<RiskAssessor::Invocation> invocations;
  ApprovalRisk risk = ApprovalRisk::high;
};

Grading grade(const RiskAssessor& assessor, std::string_view commandLine) {
  Grading grading{qv::text::lower(commandLine), {}, ApprovalRisk::high};
  grading.invocations = RiskAssessor::invocations(grading.lowered);
  std::optional<ApprovalRisk> highest;
  auto collect = [&](ApprovalRisk risk) { highest = highest ? std::max(*highest, risk) : risk; };
  for (const auto& rule : assessor.rules())
    for (const auto& match : rule.any)
      if (const auto* entry = std::get_if<Substring>(&match);
          entry && grading.lowered.find(entry->text) != std::string::npos) {
        collect(rule.risk);
        break;
      }
  for (const auto& invocation : grading.invocations) collect(assessor.risk(invocation));
  grading.risk = highest.value_or(ApprovalRisk::high);
  return grading;
}
}  // namespace

ApprovalRisk RiskAssessor::assess(std::string_view commandLine) const {
  return grade(*this, commandLine).risk;
}

ApprovalRisk RiskAssessor::assess(const ProposedAction& action) const {
  if (const auto* command = std::get_if<ProposedActionCase::runCommand>(&action))
    return assess(command->command);
  if (std::holds_alternative<ProposedActionCase::writeFile>(action)) return ApprovalRisk::medium;
  return ApprovalRisk::high;
}

RiskExplanation RiskAssessor::explain(std::string_view commandLine) const {
  const auto grading = grade(*this, commandLine);
  RiskExplanation explanation{grading.risk, {}, {}};
  const bool high = grading.risk == ApprovalRisk::high;
  for (const auto& rule : rules_) {
    if (rule.risk != grading.risk) continue;
    for (const auto& match : rule.any)
      if (const auto* entry = std::get_if<Substring>(&match);
          entry && grading.lowered.find(entry->text) != std::string::npos)
        appendUnique(explanation.triggers, entry->text);
  }
  for (const auto& invocation : grading.invocations) {
    for (const auto& prefix : invocation.prefixes)
      if (wordRisk(prefix) == grading.risk) appendUnique(explanation.triggers, prefix);
    const auto subcommandRisk = invocation.subcommand ? wordRisk(*invocation.subcommand) : std::nullopt;
    if (subcommandRisk) {
      if (*subcommandRisk == grading.risk)
        appendUnique(explanation.triggers, invocation.command + " " + *invocation.subcommand);
      continue;
    }
    const auto commandRisk = wordRisk(invocation.command);
    if (commandRisk == grading.risk) appendUnique(explanation.triggers, invocation.command);
    if (!commandRisk && high) appendUnique(explanation.unknown, invocation.command);
  }
  if (high && grading.invocations.empty()) explanation.unknown.push_back(grading.lowered);
  return explanation;
}

}  // namespace qv::domain
