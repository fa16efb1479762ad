// The upgrade's hold and switch, and the family comparison.
#include "TransportKit/PathUpgrade.h"

#include <asio/co_spawn.hpp>

#include <algorithm>
#include <cmath>

#include "TransportKit/SuspendClock.h"

namespace qv::transport {

std::shared_ptr<PathUpgrade> PathUpgrade::make(const concurrency::Executor& executor, std::chrono::nanoseconds hold,
                                               Switchover switchover) {
  return concurrency::makeActor<PathUpgrade>(executor, hold, std::move(switchover));
}

PathUpgrade::PathUpgrade(concurrency::Badge<PathUpgrade>, const concurrency::Executor& executor, std::chrono::nanoseconds hold,
                         Switchover switchover)
    : Actor(executor), hold_(hold), switchover_(std::move(switchover)) {}

void PathUpgrade::dropCandidate() {
  if (waiting_) waiting_->cancel();
  waiting_.reset();
  candidate_.reset();
}

void PathUpgrade::consider(domain::NetworkPath path) {
  if (!current_ || !isBetter(path, *current_)) return;
  if (refused_.contains(path) || candidate_ || isSwitching_) return;
  candidate_ = path;
  std::weak_ptr<PathUpgrade> weak = shared_from_this();
  auto hold = hold_;
  auto wait = [weak, hold, path](concurrency::CancelToken token) -> Async<void> {
    const bool elapsed = co_await sleepCountingSuspend(hold, token);
    if (!elapsed) co_return;
    if (auto self = weak.lock()) co_await attempt(self, path);
  };
  waiting_ = concurrency::spawn(generalExecutor(), std::move(wait));
}

Async<void> PathUpgrade::attempt(std::shared_ptr<PathUpgrade> self, domain::NetworkPath path) {
  auto begin = [self, path]() -> Async<bool> {
    self->candidate_.reset();
    self->waiting_.reset();
    if (!self->current_ || !isBetter(path, *self->current_) || self->isSwitching_) co_return false;
    self->isSwitching_ = true;
    co_return true;
  };
  const bool switching = co_await asio::co_spawn(self->strand(), std::move(begin), asio::use_awaitable);
  if (!switching) co_return;
  // Other operations run while the switch is under way.
  const bool switched = co_await self->switchover_(path);
  auto finish = [self, path, switched]() -> Async<void> {
    self->isSwitching_ = false;
    if (switched) {
      self->current_ = path;
      self->refused_.clear();
    } else {
      self->refused_.insert(path);
    }
    co_return;
  };
  co_await asio::co_spawn(self->strand(), std::move(finish), asio::use_awaitable);
}

Async<void> PathUpgrade::connected(domain::NetworkPath path) {
  auto body = [self = shared_from_this(), path]() -> Async<void> {
    self->current_ = path;
    self->dropCandidate();
    self->refused_.clear();
    std::optional<domain::NetworkPath> best;
    for (auto seen : self->inSight_)
      if (isBetter(seen, path) && (!best || isBetter(seen, *best))) best = seen;
    if (best) self->consider(*best);
    co_return;
  };
  return isolated(std::move(body));
}

Async<void> PathUpgrade::disconnected() {
  auto body = [self = shared_from_this()]() -> Async<void> {
    self->current_.reset();
    self->dropCandidate();
    self->refused_.clear();
    co_return;
  };
  return isolated(std::move(body));
}

Async<void> PathUpgrade::sighted(domain::NetworkPath path) {
  auto body = [self = shared_from_this(), path]() -> Async<void> {
    self->inSight_.insert(path);
    self->consider(path);
    co_return;
  };
  return isolated(std::move(body));
}

Async<void> PathUpgrade::lost(domain::NetworkPath path) {
  auto body = [self = shared_from_this(), path]() -> Async<void> {
    self->inSight_.erase(path);
    self->refused_.erase(path);
    if (self->candidate_ == path && !self->isSwitching_) self->dropCandidate();
    co_return;
  };
  return isolated(std::move(body));
}

Async<std::optional<domain::NetworkPath>> PathUpgrade::current() {
  auto body = [self = shared_from_this()]() -> Async<std::optional<domain::NetworkPath>> { co_return self->current_; };
  return isolated(std::move(body));
}

Async<std::optional<domain::NetworkPath>> PathUpgrade::candidate() {
  auto body = [self = shared_from_this()]() -> Async<std::optional<domain::NetworkPath>> { co_return self->candidate_; };
  return isolated(std::move(body));
}

Async<std::set<domain::NetworkPath>> PathUpgrade::refusedRoutes() {
  auto body = [self = shared_from_this()]() -> Async<std::set<domain::NetworkPath>> { co_return self->refused_; };
  return isolated(std::move(body));
}

namespace FamilyComparison {

std::chrono::nanoseconds percentile(const std::vector<std::chrono::nanoseconds>& sorted, double fraction) {
  const auto count = static_cast<std::int64_t>(sorted.size());
  const auto rank = static_cast<std::int64_t>(std::ceil(static_cast<double>(count) * fraction));
  return sorted[static_cast<std::size_t>(std::min(count - 1, std::max<std::int64_t>(rank - 1, 0)))];
}

Outcome compare(const FamilySamples& first, const FamilySamples& second) {
  if (first.roundTrips.size() < minimumSamples || second.roundTrips.size() < minimumSamples) {
    return OutcomeCase::inconclusive{};
  }
  auto a = first.roundTrips;
  auto b = second.roundTrips;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  const bool secondFaster = percentile(b, 0.5) < percentile(a, 0.5);
  const auto& fast = secondFaster ? b : a;
  const auto& slow = secondFaster ? a : b;
  const auto gain = percentile(slow, 0.5) - percentile(fast, 0.5);
  const auto slowMedian = percentile(slow, 0.5);
  const bool largeShare = slowMedian > std::chrono::nanoseconds::zero() &&
                          std::chrono::duration<double>(gain).count() / std::chrono::duration<double>(slowMedian).count() >=
                              minimumGain;
  if (largeShare && gain >= minimumDifference && percentile(fast, 0.75) < percentile(slow, 0.25)) {
    return OutcomeCase::faster{secondFaster ? second.family : first.family};
  }
  return OutcomeCase::comparable{};
}

}  // namespace FamilyComparison

}  // namespace qv::transport
