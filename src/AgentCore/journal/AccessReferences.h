// A bounded memory, per request service, of what the objects it announced stand for, so that later
// requests that name only an object's identifier can be journaled with its workspace and path.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "AgentCore/journal/AccessRecord.h"
#include "core/Uuid.h"

namespace qv::agent {

// Safe to use from any thread: the subject derivations run outside their service's own serialisation.
// Nothing is persisted; identifiers leave only by eviction, oldest remembered first.
class AccessReferences {
 public:
  static constexpr std::int64_t serviceCapacity = 1024;

  explicit AccessReferences(std::int64_t capacity = serviceCapacity) : capacity_(capacity) {}

  // A known identifier keeps its age and its workspace, path and detail, takes the given ones only where
  // it had none, and loses its bytes, kind, location and reference. A new one may evict the oldest.
  void remember(const AccessSubject& subject, const Uuid& identifier);
  std::optional<AccessSubject> subject(const Uuid& identifier) const;
  // Completes a subject whose reference names a remembered identifier: its missing workspace and path
  // come from the remembered subject, and the details are joined, the remembered one first.
  std::optional<AccessSubject> resolve(const std::optional<AccessSubject>& subject) const;

 private:
  struct State {
    std::unordered_map<Uuid, AccessSubject> places;
    // The keys of `places`, oldest first.
    std::deque<Uuid> order;
  };

  mutable std::mutex mutex_;
  State state_;
  std::int64_t capacity_;
};

}  // namespace qv::agent
