// The Codex store: rollout files held open by the tool, or by its app-server daemon for the tool's folder.
#include <nlohmann/json.hpp>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>

#include "AIService/records/ConversationStores.h"
#include "AIService/records/detail/StoreFiles.h"
#include "core/Text.h"

namespace qv::ai {
namespace detail {
const std::set<std::string>& newAndClear();
}

namespace {

constexpr std::size_t headBytes = 16384;

// The first match of `pattern` in `text`, as UTF-8; `group` 0 for the whole match.
std::optional<std::string> firstMatch(const char* pattern, const std::string& text, int group) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, status));
  if (U_FAILURE(status)) return std::nullopt;
  const auto subject = icu::UnicodeString::fromUTF8(text);
  std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(subject, status));
  if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
  auto found = matcher->group(group, status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string utf8;
  found.toUTF8String(utf8);
  return utf8;
}

struct Candidate {
  std::string name;
  std::string key;
};

void consider(std::optional<Candidate>& best, const std::string& path, std::string key) {
  auto name = std::filesystem::path(path).filename().string();
  if (!best || name > best->name) best = Candidate{std::move(name), std::move(key)};
}

}  // namespace

CodexConversations::CodexConversations() : FixedConversationStore("codex", KeyPrecision::exact, "resume") {}

const std::set<std::string>& CodexConversations::newConversationCommands() const { return detail::newAndClear(); }

std::optional<std::string> CodexConversations::rolloutKey(const std::string& path) {
  if (path.find("/sessions/") == std::string::npos) return std::nullopt;
  const auto name = std::filesystem::path(path).filename().string();
  constexpr std::string_view prefix = "rollout-", suffix = ".jsonl";
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  const auto stem = name.substr(0, name.size() - suffix.size());
  if (stem.size() <= prefix.size() + 36) return std::nullopt;
  auto key = stem.substr(stem.size() - 36);
  if (!detail::isUUIDText(key)) return std::nullopt;
  return key;
}

bool CodexConversations::isSubagentRollout(const std::filesystem::path& path) {
  auto head = detail::readHead(path, headBytes);
  if (!head) return false;
  const auto text = qv::text::sanitizeUtf8(*head);
  const auto lines = qv::text::nonEmptyLines(text);
  const std::string first = lines.empty() ? text : std::string(lines.front());
  return firstMatch(R"re("parent_thread_id"\s*:\s*")re", first, 0).has_value();
}

std::optional<std::string> CodexConversations::rolloutDirectory(const std::filesystem::path& path) {
  auto head = detail::readHead(path, headBytes);
  if (!head) return std::nullopt;
  std::string text = *head;
  if (!qv::text::isValidUtf8(text)) {
    // The cut may fall inside a character; the head's first half is enough for the session's meta line.
    text.resize(std::min<std::size_t>(text.size(), headBytes / 2));
    if (!qv::text::isValidUtf8(text)) return std::nullopt;
  }
  auto matched = firstMatch(R"re("cwd"\s*:\s*"((?:[^"\\]|\\.)*)")re", text, 0);
  if (!matched) return std::nullopt;
  const auto colon = matched->find(':');
  std::string quoted = matched->substr(colon + 1);
  const auto first = quoted.find_first_not_of(" \t");
  const auto last = quoted.find_last_not_of(" \t");
  quoted = first == std::string::npos ? std::string() : quoted.substr(first, last - first + 1);
  auto decoded = nlohmann::json::parse(quoted, nullptr, false);
  if (decoded.is_discarded() || !decoded.is_string()) return std::nullopt;
  return decoded.get<std::string>();
}

std::optional<std::string> CodexConversations::daemonKey(const ConversationProcess& process,
                                                         const platform::ProcessInspecting& inspector) {
  auto daemon = detail::readJSONFile(process.folder("CODEX_HOME", ".codex") / "app-server-daemon" / "daemon.pid");
  if (!daemon || !daemon->is_object()) return std::nullopt;
  auto pid = detail::pidMember(*daemon, "pid");
  if (!pid) return std::nullopt;
  std::optional<Candidate> best;
  for (const auto& path : inspector.openFiles(*pid)) {
    auto key = rolloutKey(path);
    if (!key) continue;
    if (rolloutDirectory(path) != process.directory) continue;
    if (isSubagentRollout(path)) continue;
    consider(best, path, std::move(*key));
  }
  if (!best) return std::nullopt;
  return best->key;
}

std::optional<std::string> CodexConversations::key(const ConversationProcess& process,
                                                   const platform::ProcessInspecting& inspector) const {
  std::optional<Candidate> best;
  for (auto pid : process.tree) {
    for (const auto& path : inspector.openFiles(pid)) {
      auto key = rolloutKey(path);
      if (!key || isSubagentRollout(path)) continue;
      consider(best, path, std::move(*key));
    }
  }
  if (best) return best->key;
  return daemonKey(process, inspector);
}

}  // namespace qv::ai
