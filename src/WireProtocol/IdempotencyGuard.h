// One connection's bounded memory of answered requests and claimed operation tokens.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "core/Error.h"
#include "core/LeanDeque.h"
#include "core/Time.h"
#include "domain/Identifiers.h"
#include "WireProtocol/Frame.h"

namespace qv::wire {

// A second claim of a token that still holds one.
struct DuplicateOperation {
  qv::domain::OperationToken token;
  friend bool operator==(const DuplicateOperation&, const DuplicateOperation&) = default;
};

qv::ErrorInfo errorInfo(const DuplicateOperation& failure);

// Two windows, each bounded by count and by age, that never affect each other: the reply frame of
// every request answered with a single response, and the claimed operation tokens. Every operation
// runs to completion under the guard's lock; none suspends.
class IdempotencyGuard {
 public:
  using WallClock = std::function<qv::Timestamp()>;

  // `windowLimit` (at least 1) bounds each window; an entry lives for `retention` after it was stored.
  IdempotencyGuard(std::int64_t windowLimit, qv::Duration retention, WallClock now);

  // The reply remembered for a request id, if it is still in the window.
  std::optional<Frame> cachedResult(std::uint64_t requestID);
  // Stores a reply; a second reply for the same id replaces the first but keeps its place in line.
  void remember(Frame reply, std::uint64_t requestID);

  std::expected<void, DuplicateOperation> claim(const qv::domain::OperationToken& token);
  void release(const qv::domain::OperationToken& token);
  bool isClaimed(const qv::domain::OperationToken& token);

  // Both counts may include expired entries until the next pruning operation.
  std::int64_t completedCount() const;
  std::int64_t claimedCount() const;

 private:
  struct Entry {
    Frame result;
    qv::Timestamp completedAt;
  };

  void prune();
  bool isExpired(qv::Timestamp storedAt, qv::Timestamp now) const;

  const std::int64_t windowLimit_;
  const std::chrono::microseconds retention_;
  const WallClock now_;

  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, Entry> completed_;
  LeanDeque<std::uint64_t> completionOrder_;
  std::unordered_map<qv::domain::OperationToken, qv::Timestamp> claimedTokens_;
  LeanDeque<qv::domain::OperationToken> tokenOrder_;
};

}  // namespace qv::wire
