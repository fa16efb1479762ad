// The bounded memory of completed operation tokens that makes a repeated request a no-op.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/Time.h"
#include "domain/Identifiers.h"

namespace qv::processes {

// A plain value owned by the one service that uses it. A token counts only together with what it was
// given for (the device, the kind of request and its target, as the service composes `scope`): the same
// token under another scope is another operation.
class OperationLedger {
 public:
  struct Key {
    domain::OperationToken token;
    std::string scope;
    friend bool operator==(const Key&, const Key&) = default;
    friend bool operator<(const Key& a, const Key& b);
  };

  struct Completion {
    qv::Timestamp moment{};
    // The managed process the operation concerned; none for signals and after the process was removed.
    std::optional<domain::ManagedProcessID> owner;
    friend bool operator==(const Completion&, const Completion&) = default;
  };

  explicit OperationLedger(std::int64_t limit);

  std::optional<Completion> completion(const Key& key) const;
  // Adds or replaces the key's completion, then keeps the `limit` newest by moment.
  void record(const Key& key, qv::Timestamp moment, std::optional<domain::ManagedProcessID> owner);
  // Detaches `owner` from every completion naming it; the keys stay known.
  void releaseOwner(const domain::ManagedProcessID& owner);
  std::int64_t size() const;

 private:
  std::int64_t limit_;
  std::map<Key, Completion> completed_;
};

}  // namespace qv::processes
