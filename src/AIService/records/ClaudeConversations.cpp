// The Claude store: the session file the tool writes for each of its processes.
#include <nlohmann/json.hpp>

#include <string>

#include "AIService/detail/JSONMembers.h"
#include "AIService/records/ConversationStores.h"
#include "AIService/records/detail/StoreFiles.h"

namespace qv::ai {

ClaudeConversations::ClaudeConversations() : FixedConversationStore("claude", KeyPrecision::exact, "--resume") {}

std::optional<nlohmann::json> ClaudeConversations::sessionRecord(const ConversationProcess& process) {
  const auto sessions = process.folder("CLAUDE_CONFIG_DIR", ".claude") / "sessions";
  for (auto pid : process.tree) {
    auto record = detail::readJSONFile(sessions / (std::to_string(pid) + ".json"));
    if (record && record->is_object() && detail::stringMember(*record, "sessionId")) return record;
  }
  return std::nullopt;
}

std::optional<std::string> ClaudeConversations::key(const ConversationProcess& process,
                                                    const platform::ProcessInspecting&) const {
  auto record = sessionRecord(process);
  if (!record) return std::nullopt;
  auto key = detail::stringMember(*record, "sessionId");
  if (!key || key->empty()) return std::nullopt;
  return key;
}

domain::ToolActivity ClaudeConversations::activity(const ConversationProcess& process) const {
  auto record = sessionRecord(process);
  auto status = record ? detail::stringMember(*record, "status") : std::nullopt;
  if (status == "busy") return domain::ToolActivity::busy;
  if (status == "idle") return domain::ToolActivity::idle;
  return domain::ToolActivity::unknown;
}

std::optional<ToolWaiting> ClaudeConversations::waiting(const ConversationProcess& process) const {
  auto record = sessionRecord(process);
  if (!record || detail::stringMember(*record, "status") != "waiting") return std::nullopt;
  ToolWaiting waiting;
  if (auto what = detail::stringMember(*record, "waitingFor"); what && !what->empty()) waiting.what = std::move(*what);
  if (const auto* since = detail::member(*record, "statusUpdatedAt"); since != nullptr && since->is_number()) {
    waiting.since = qv::fromSecondsSince1970(since->get<double>() / 1000.0);
  }
  return waiting;
}

}  // namespace qv::ai
