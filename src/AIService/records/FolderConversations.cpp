// The stores that find a conversation from files named after it: Qwen's runtime files, Gemini's
// newest session of a folder, Grok's list of active sessions and Agy's presence locks.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <system_error>

#include "AIService/detail/JSONMembers.h"
#include "AIService/records/ConversationStores.h"
#include "AIService/records/detail/StoreFiles.h"

namespace qv::ai {
namespace detail {
const std::set<std::string>& newAndClear();
}

namespace {
bool inTree(const ConversationProcess& process, std::int32_t pid) {
  return std::find(process.tree.begin(), process.tree.end(), pid) != process.tree.end();
}
}  // namespace

QwenConversations::QwenConversations() : FixedConversationStore("qwen", KeyPrecision::exact, "--resume") {}

std::optional<std::string> QwenConversations::key(const ConversationProcess& process,
                                                  const platform::ProcessInspecting&) const {
  for (const auto& project : detail::listFolder(process.home() / ".qwen" / "projects")) {
    for (const auto& file : detail::listFolder(project / "chats")) {
      if (!file.filename().string().ends_with(".runtime.json")) continue;
      auto runtime = detail::readJSONFile(file);
      if (!runtime || !runtime->is_object()) continue;
      auto pid = detail::pidMember(*runtime, "pid");
      if (!pid || !inTree(process, *pid)) continue;
      auto key = detail::stringMember(*runtime, "session_id");
      if (key && !key->empty()) return key;
    }
  }
  return std::nullopt;
}

GeminiConversations::GeminiConversations() : FixedConversationStore("gemini", KeyPrecision::byFolder, "--resume") {}

std::optional<std::string> GeminiConversations::key(const ConversationProcess& process,
                                                    const platform::ProcessInspecting&) const {
  const auto gemini = process.home() / ".gemini";
  auto projects = detail::readJSONFile(gemini / "projects.json");
  if (!projects) return std::nullopt;
  auto project = detail::stringMember(detail::objectMember(*projects, "projects"), process.directory.c_str());
  if (!project || project->empty()) return std::nullopt;
  std::optional<std::filesystem::path> newest;
  std::filesystem::file_time_type newestAt = std::filesystem::file_time_type::min();
  for (const auto& file : detail::listFolder(gemini / "tmp" / *project / "chats")) {
    const auto name = file.filename().string();
    const auto dot = name.rfind('.');
    if (!name.starts_with("session-") || dot == std::string::npos || name.substr(dot + 1) != "jsonl") continue;
    std::error_code error;
    auto changedAt = std::filesystem::last_write_time(file, error);
    if (error) changedAt = std::filesystem::file_time_type::min();
    if (!newest || newestAt < changedAt) {
      newest = file;
      newestAt = changedAt;
    }
  }
  if (!newest) return std::nullopt;
  auto first = readFirstJSONLine(*newest, 65536);
  if (!first) return std::nullopt;
  auto key = detail::stringMember(*first, "sessionId");
  if (!key || key->empty()) return std::nullopt;
  return key;
}

GrokConversations::GrokConversations() : FixedConversationStore("grok", KeyPrecision::exact, "--resume") {}

const std::set<std::string>& GrokConversations::newConversationCommands() const { return detail::newAndClear(); }

std::optional<std::string> GrokConversations::key(const ConversationProcess& process,
                                                  const platform::ProcessInspecting&) const {
  auto active = detail::readJSONFile(process.folder("GROK_HOME", ".grok") / "active_sessions.json");
  if (!active || !active->is_array()) return std::nullopt;
  if (!std::all_of(active->begin(), active->end(), [](const auto& entry) { return entry.is_object(); }))
    return std::nullopt;
  std::optional<std::pair<std::string, std::string>> chosen;  // opened at, key
  for (const auto& entry : *active) {
    auto pid = detail::pidMember(entry, "pid");
    if (!pid || !inTree(process, *pid)) continue;
    auto key = detail::stringMember(entry, "session_id");
    if (!key || key->empty()) continue;
    auto openedAt = detail::stringMember(entry, "opened_at").value_or("");
    if (!chosen || chosen->first < openedAt) chosen = std::pair{std::move(openedAt), std::move(*key)};
  }
  if (!chosen) return std::nullopt;
  return chosen->second;
}

AgyConversations::AgyConversations() : FixedConversationStore("agy", KeyPrecision::exact, "--conversation") {}

std::optional<std::string> AgyConversations::key(const ConversationProcess& process,
                                                 const platform::ProcessInspecting& inspector) const {
  for (auto pid : process.tree) {
    for (const auto& opened : inspector.openFiles(pid)) {
      const std::filesystem::path path(opened);
      if (path.extension() != ".lock") continue;
      const auto folder = path.parent_path();
      if (folder.filename() != "presence" || folder.parent_path().filename() != "antigravity-cli") continue;
      auto stem = path.stem().string();
      if (detail::isUUIDText(stem)) return stem;
    }
  }
  return std::nullopt;
}

}  // namespace qv::ai
