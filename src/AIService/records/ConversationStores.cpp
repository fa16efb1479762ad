// The list of known stores, the fixed part of every store, and the first JSON line of a record.
#include "AIService/records/ConversationStores.h"

#include <nlohmann/json.hpp>

#include "AIService/records/detail/StoreFiles.h"

namespace qv::ai {

FixedConversationStore::FixedConversationStore(std::string tool, KeyPrecision precision, std::string continuationWord)
    : tool_(std::move(tool)), precision_(precision), continuationWord_(std::move(continuationWord)) {}

namespace detail {
const std::set<std::string>& newAndClear() {
  static const std::set<std::string> commands{"/new", "/clear"};
  return commands;
}
}  // namespace detail

const std::vector<std::shared_ptr<const ConversationStore>>& ConversationStores::known() {
  static const std::vector<std::shared_ptr<const ConversationStore>> stores{
      std::make_shared<ClaudeConversations>(),   std::make_shared<CodexConversations>(),
      std::make_shared<QwenConversations>(),     std::make_shared<GeminiConversations>(),
      std::make_shared<OpenCodeConversations>(), std::make_shared<GrokConversations>(),
      std::make_shared<AgyConversations>()};
  return stores;
}

std::optional<nlohmann::json> readFirstJSONLine(const std::filesystem::path& file, std::size_t limit) {
  auto head = detail::readHead(file, limit);
  if (!head) return std::nullopt;
  const auto end = head->find('\n');
  auto parsed = nlohmann::json::parse(head->substr(0, end), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

}  // namespace qv::ai
