// Conversation keys of live tool processes.
#include "AIService/records/ConversationLocator.h"

#include <utility>

namespace qv::ai {

std::optional<std::string> ConversationKey::key() const {
  if (const auto* found = std::get_if<ConversationKeyCase::found>(&value)) return found->key;
  return std::nullopt;
}

ConversationLocator::ConversationLocator(const std::vector<SharedConversationStore>& stores,
                                         std::shared_ptr<const platform::ProcessInspecting> inspector)
    : inspector_(std::move(inspector)) {
  for (const auto& store : stores)
    if (store) stores_.try_emplace(store->tool(), store);
}

const ConversationStore* ConversationLocator::store(const std::string& tool) const {
  auto found = stores_.find(tool);
  return found == stores_.end() ? nullptr : found->second.get();
}

std::map<std::int32_t, ConversationKey> ConversationLocator::keys(
    const std::vector<ConversationCandidate>& candidates) const {
  // Folders are compared as written: "/a" and "/a/" are two places.
  std::map<std::pair<std::string, std::string>, std::size_t> crowds;
  for (const auto& candidate : candidates) ++crowds[{candidate.tool, candidate.process.directory}];
  std::map<std::int32_t, ConversationKey> keys;
  for (const auto& candidate : candidates)
    keys.insert_or_assign(candidate.process.pid,
                          key(candidate, crowds[{candidate.tool, candidate.process.directory}]));
  return keys;
}

ConversationKey ConversationLocator::key(const ConversationCandidate& candidate, std::size_t crowd) const {
  const auto* found = store(candidate.tool);
  if (found == nullptr) return ConversationKey::notFound();
  if (found->precision() == KeyPrecision::byFolder && crowd > 1) return ConversationKey::ambiguous();
  if (!inspector_) return ConversationKey::notFound();
  auto key = found->key(candidate.process, *inspector_);
  if (!key || key->empty()) return ConversationKey::notFound();
  return ConversationKey::found(std::move(*key));
}

}  // namespace qv::ai
