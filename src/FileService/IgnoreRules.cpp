// Parsing ignore files and judging paths against them.
#include "FileService/IgnoreRules.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include "FileService/detail/LineBreaks.h"
#include "core/Text.h"
#include "platform/posix/SystemCalls.h"

namespace qv::files {

namespace {

bool matchesFrom(const std::vector<std::string>& segments, std::size_t segment,
                 const std::vector<std::string>& components, std::size_t component) {
  if (segment == segments.size()) return component == components.size();
  if (segments[segment] == "**") {
    if (segment + 1 == segments.size()) return component < components.size();
    for (std::size_t next = component; next <= components.size(); ++next)
      if (matchesFrom(segments, segment + 1, components, next)) return true;
    return false;
  }
  if (component == components.size()) return false;
  if (::fnmatch(segments[segment].c_str(), components[component].c_str(), 0) != 0) return false;
  return matchesFrom(segments, segment + 1, components, component + 1);
}

}  // namespace

std::optional<IgnoreRules::Rule> IgnoreRules::rule(std::string_view line) {
  std::string text(line);
  while (!text.empty() && text.back() == ' ' && !(text.size() >= 2 && text[text.size() - 2] == '\\')) text.pop_back();
  if (text.empty() || text.front() == '#') return std::nullopt;
  Rule rule;
  rule.isNegated = text.front() == '!';
  if (text.front() == '!' || text.starts_with("\\!") || text.starts_with("\\#")) text.erase(0, 1);
  rule.isDirectoryOnly = !text.empty() && text.back() == '/';
  while (!text.empty() && text.back() == '/') text.pop_back();
  if (text.empty()) return std::nullopt;
  const bool anchored = text.find('/') != std::string::npos;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto slash = text.find('/', start);
    auto piece = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!piece.empty()) rule.segments.push_back(std::move(piece));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (rule.segments.empty()) return std::nullopt;
  if (!anchored) rule.segments.insert(rule.segments.begin(), "**");
  return rule;
}

IgnoreRules::IgnoreRules(std::string_view text) {
  for (const auto line : detail::splitLines(text, true))
    if (auto parsed = rule(line)) rules_.push_back(std::move(*parsed));
}

const IgnoreRules& IgnoreRules::empty() {
  static const IgnoreRules none;
  return none;
}

bool IgnoreRules::matches(const std::vector<std::string>& segments, const std::vector<std::string>& components) {
  return matchesFrom(segments, 0, components, 0);
}

std::optional<IgnoreRules::Verdict> IgnoreRules::verdict(const std::vector<std::string>& components,
                                                         bool isDirectory) const {
  for (auto rule = rules_.rbegin(); rule != rules_.rend(); ++rule) {
    if (rule->isDirectoryOnly && !isDirectory) continue;
    if (matches(rule->segments, components)) return rule->isNegated ? Verdict::included : Verdict::ignored;
  }
  return std::nullopt;
}

const IgnoreRules& IgnoreFiles::rules(const std::vector<std::string>& folder) {
  if (const auto found = cache_.find(folder); found != cache_.end()) return found->second;
  FileLocation file = root_;
  for (const auto& component : folder) file = file.appending(component);
  file = file.appending(".gitignore");
  IgnoreRules rules = IgnoreRules::empty();
  if (auto descriptor = file.open(O_RDONLY | O_NONBLOCK)) {
    auto status = platform::posix::fstat(descriptor->get());
    if (status && S_ISREG(status->st_mode)) {
      if (auto text = platform::posix::readAll(descriptor->get()); text && qv::text::isValidUtf8(*text))
        rules = IgnoreRules(*text);
    }
  }
  return cache_.emplace(folder, std::move(rules)).first->second;
}

bool IgnoreFiles::isIgnored(const std::vector<std::string>& components, bool isDirectory) {
  std::optional<IgnoreRules::Verdict> verdict;
  for (std::size_t level = 0; level < components.size(); ++level) {
    const std::vector<std::string> folder(components.begin(), components.begin() + static_cast<std::ptrdiff_t>(level));
    const std::vector<std::string> rest(components.begin() + static_cast<std::ptrdiff_t>(level), components.end());
    if (auto found = rules(folder).verdict(rest, isDirectory)) verdict = found;
  }
  return verdict == IgnoreRules::Verdict::ignored;
}

}  // namespace qv::files
