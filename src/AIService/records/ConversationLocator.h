// Which conversation each live tool process works on: asks every process's conversation store, and
// refuses to guess where a store only knows the newest conversation of a folder that several processes
// of the same tool share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "AIService/ConversationStore.h"

namespace qv::ai {

namespace ConversationKeyCase {
struct found {
  std::string key;
  friend bool operator==(const found&, const found&) = default;
};
struct ambiguous {
  friend bool operator==(const ambiguous&, const ambiguous&) = default;
};
struct notFound {
  friend bool operator==(const notFound&, const notFound&) = default;
};
}  // namespace ConversationKeyCase

struct ConversationKey {
  std::variant<ConversationKeyCase::found, ConversationKeyCase::ambiguous, ConversationKeyCase::notFound> value{
      ConversationKeyCase::notFound{}};

  static ConversationKey found(std::string key) { return {ConversationKeyCase::found{std::move(key)}}; }
  static ConversationKey ambiguous() { return {ConversationKeyCase::ambiguous{}}; }
  static ConversationKey notFound() { return {ConversationKeyCase::notFound{}}; }

  // The key of `found`; none for the other two.
  std::optional<std::string> key() const;
  friend bool operator==(const ConversationKey&, const ConversationKey&) = default;
};

struct ConversationCandidate {
  std::string tool;
  ConversationProcess process;
  friend bool operator==(const ConversationCandidate&, const ConversationCandidate&) = default;
};

using SharedConversationStore = std::shared_ptr<const ConversationStore>;

class ConversationLocator {
 public:
  // Keyed by each store's tool; of two stores of one tool the first is kept.
  ConversationLocator(const std::vector<SharedConversationStore>& stores,
                      std::shared_ptr<const platform::ProcessInspecting> inspector);

  const ConversationStore* store(const std::string& tool) const;
  const std::map<std::string, SharedConversationStore>& stores() const { return stores_; }
  const std::shared_ptr<const platform::ProcessInspecting>& inspector() const { return inspector_; }

  // By pid; of candidates with one pid the last one's key is kept. Blocking: the stores read files.
  std::map<std::int32_t, ConversationKey> keys(const std::vector<ConversationCandidate>& candidates) const;
  // `crowd`: how many candidates of the same tool share the candidate's folder, itself included.
  ConversationKey key(const ConversationCandidate& candidate, std::size_t crowd) const;

 private:
  std::map<std::string, SharedConversationStore> stores_;
  std::shared_ptr<const platform::ProcessInspecting> inspector_;
};

}  // namespace qv::ai
