// The idempotency windows: age pruning from the old end, count trimming on every insertion.
#include "WireProtocol/IdempotencyGuard.h"

#include <algorithm>

#include "core/Integers.h"

namespace qv::wire {

qv::ErrorInfo errorInfo(const DuplicateOperation&) {
  return qv::ErrorInfo{"IdempotencyGuard.Failure", "protocol", 0, std::nullopt};
}

IdempotencyGuard::IdempotencyGuard(std::int64_t windowLimit, qv::Duration retention, WallClock now)
    // Rounding the retention down to the clock's microseconds keeps "older than the retention" exact:
    // a whole number of microseconds exceeds r exactly when it exceeds floor(r).
    : windowLimit_(windowLimit), retention_(std::chrono::floor<std::chrono::microseconds>(retention)), now_(std::move(now)) {
  QV_PRECONDITION(windowLimit >= 1);
  QV_PRECONDITION(now_ != nullptr);
}

bool IdempotencyGuard::isExpired(qv::Timestamp storedAt, qv::Timestamp now) const {
  // An entry exactly as old as the retention survives; the difference saturates for clocks at the
  // far ends of the range.
  const std::int64_t age = qv::saturatingSub(qv::microsecondsSince1970(now), qv::microsecondsSince1970(storedAt));
  return age > retention_.count();
}

void IdempotencyGuard::prune() {
  const qv::Timestamp now = now_();
  // The walk stops at the first survivor, even if older entries sit behind it (after a repeated id
  // or a clock set back); those go when they reach the front or by the count rule.
  while (!completionOrder_.empty()) {
    const auto entry = completed_.find(completionOrder_.front());
    if (entry == completed_.end() || !isExpired(entry->second.completedAt, now)) break;
    completed_.erase(entry);
    completionOrder_.pop_front();
  }
  while (!tokenOrder_.empty()) {
    const auto claim = claimedTokens_.find(tokenOrder_.front());
    if (claim == claimedTokens_.end() || !isExpired(claim->second, now)) break;
    claimedTokens_.erase(claim);
    tokenOrder_.pop_front();
  }
}

std::optional<Frame> IdempotencyGuard::cachedResult(std::uint64_t requestID) {
  std::lock_guard lock(mutex_);
  prune();
  const auto entry = completed_.find(requestID);
  if (entry == completed_.end()) return std::nullopt;
  return entry->second.result;
}

void IdempotencyGuard::remember(Frame reply, std::uint64_t requestID) {
  std::lock_guard lock(mutex_);
  prune();
  const qv::Timestamp now = now_();
  const auto [entry, inserted] = completed_.insert_or_assign(requestID, Entry{std::move(reply), now});
  if (inserted) completionOrder_.push_back(requestID);
  while (std::cmp_greater(completionOrder_.size(), windowLimit_)) {
    completed_.erase(completionOrder_.front());
    completionOrder_.pop_front();
  }
}

std::expected<void, DuplicateOperation> IdempotencyGuard::claim(const qv::domain::OperationToken& token) {
  std::lock_guard lock(mutex_);
  prune();
  if (claimedTokens_.contains(token)) return std::unexpected(DuplicateOperation{token});
  claimedTokens_.emplace(token, now_());
  tokenOrder_.push_back(token);
  while (std::cmp_greater(tokenOrder_.size(), windowLimit_)) {
    claimedTokens_.erase(tokenOrder_.front());
    tokenOrder_.pop_front();
  }
  return {};
}

void IdempotencyGuard::release(const qv::domain::OperationToken& token) {
  std::lock_guard lock(mutex_);
  if (claimedTokens_.erase(token) == 0) return;
  tokenOrder_.erase(std::find(tokenOrder_.begin(), tokenOrder_.end(), token));
}

bool IdempotencyGuard::isClaimed(const qv::domain::OperationToken& token) {
  std::lock_guard lock(mutex_);
  prune();
  return claimedTokens_.contains(token);
}

std::int64_t IdempotencyGuard::completedCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::int64_t>(completed_.size());
}

std::int64_t IdempotencyGuard::claimedCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::int64_t>(claimedTokens_.size());
}

}  // namespace qv::wire
