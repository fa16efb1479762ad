// Process snapshots, tool folders and the defaults of conversation stores.
#include "AIService/ConversationStore.h"

#include <cstdlib>

namespace qv::ai {

std::optional<ConversationProcess> ConversationProcess::inspect(
    std::int32_t pid, const platform::ProcessInspecting& inspector) {
  auto directory = inspector.workingDirectory(pid);
  if (!directory) return std::nullopt;
  ConversationProcess process{pid, {pid}, std::move(*directory), {}};
  for (auto descendant : inspector.descendants(pid)) process.tree.push_back(descendant);
  process.environment = inspector.environment(pid, ConversationStores::environmentKeys());
  return process;
}

std::filesystem::path ConversationProcess::home() const {
  if (auto found = environment.find("HOME"); found != environment.end() && !found->second.empty())
    return found->second;
  const char* own = std::getenv("HOME");
  return own != nullptr ? own : "";
}

std::filesystem::path ConversationProcess::folder(const std::string& variable,
                                                  const std::string& fallback) const {
  if (auto found = environment.find(variable); found != environment.end() && !found->second.empty())
    return found->second;
  return home() / fallback;
}

const std::set<std::string>& ConversationStores::environmentKeys() {
  static const std::set<std::string> keys{"HOME", "CLAUDE_CONFIG_DIR", "CODEX_HOME", "XDG_DATA_HOME",
                                          "GROK_HOME"};
  return keys;
}

ConversationStore::~ConversationStore() = default;

domain::ToolActivity ConversationStore::activity(const ConversationProcess&) const {
  return domain::ToolActivity::unknown;
}

std::optional<ToolWaiting> ConversationStore::waiting(const ConversationProcess&) const {
  return std::nullopt;
}

const std::set<std::string>& ConversationStore::newConversationCommands() const {
  static const std::set<std::string> none;
  return none;
}

}  // namespace qv::ai
