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

// Segment by segment over every position at once: the positions the segments so far can reach. A run
// of "**" segments costs one pass each, never a search of every way to split the path.
bool matchesSegments(const std::vector<std::string>& segments, const std::vector<std::string>& components) {
  const std::size_t count = components.size();
  std::vector<char> reached(count + 1, 0);
  reached[0] = 1;
  for (std::size_t segment = 0; segment < segments.size(); ++segment) {
    std::vector<char> next(count + 1, 0);
    if (segments[segment] == "**") {
      // A last "**" needs at least one more component; any other spans zero or more.
      if (segment + 1 == segments.size()) {
        for (std::size_t at = 0; at < count; ++at)
          if (reached[at]) return true;
        return false;
      }
      char any = 0;
      for (std::size_t at = 0; at <= count; ++at) {
        any = static_cast<char>(any | reached[at]);
        next[at] = any;
      }
    } else {
      for (std::size_t at = 0; at < count; ++at)
        if (reached[at] && ::fnmatch(segments[segment].c_str(), components[at].c_str(), 0) == 0)
          next[at + 1] = 1;
    }
    reached = std::move(next);
  }
  return reached[count] != 0;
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
  return matchesSegments(segments, components);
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
    // A file larger than any real one is passed over whole rather than read into memory.
    if (status && S_ISREG(status->st_mode) && status->st_size <= fileSizeLimit) {
      if (auto text = platform::posix::readAll(descriptor->get()); text && qv::text::isValidUtf8(*text))
        rules = IgnoreRules(*text);
    }
  }
  return cache_.emplace(folder, std::move(rules)).first->second;
}

std::vector<const IgnoreRules*> IgnoreFiles::chain(const std::vector<std::string>& folder) {
  std::vector<const IgnoreRules*> found;
  for (std::size_t level = 0; level <= folder.size(); ++level)
    found.push_back(&rules(std::vector<std::string>(folder.begin(), folder.begin() + static_cast<std::ptrdiff_t>(level))));
  return found;
}

bool IgnoreFiles::isIgnored(const std::vector<std::string>& components, bool isDirectory) {
  return isIgnored(chain(std::vector<std::string>(components.begin(), components.end() - 1)), components, isDirectory);
}

bool IgnoreFiles::isIgnored(const std::vector<const IgnoreRules*>& chain, const std::vector<std::string>& components,
                            bool isDirectory) {
  std::optional<IgnoreRules::Verdict> verdict;
  for (std::size_t level = 0; level < components.size() && level < chain.size(); ++level) {
    const std::vector<std::string> rest(components.begin() + static_cast<std::ptrdiff_t>(level), components.end());
    if (auto found = chain[level]->verdict(rest, isDirectory)) verdict = found;
  }
  return verdict == IgnoreRules::Verdict::ignored;
}

}  // namespace qv::files
