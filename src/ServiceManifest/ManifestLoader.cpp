// The refresh schedule and the steps of one refresh.
#include "ServiceManifest/ManifestLoader.h"

#include <algorithm>
#include <cmath>

#include "Concurrency/BlockingIOExecutor.h"

namespace qv::manifest {

using concurrency::Async;

Duration ManifestSchedule::effectiveInterval(std::optional<double> refreshAfter) const {
  const auto wished =
      refreshAfter && std::isfinite(*refreshAfter) ? std::chrono::duration<double>(*refreshAfter) : interval;
  return std::chrono::duration_cast<Duration>(std::clamp(wished, minimumInterval, maximumInterval));
}

Timestamp ManifestSchedule::nextRefresh(Timestamp after, std::optional<double> refreshAfter) const {
  return saturatingAdd(after, effectiveInterval(refreshAfter));
}

bool ManifestSchedule::isDue(Timestamp now, std::optional<Timestamp> lastAttemptAt,
                             std::optional<double> refreshAfter) const {
  if (!lastAttemptAt || now < *lastAttemptAt) return true;
  return now >= nextRefresh(*lastAttemptAt, refreshAfter);
}

ManifestLoader::ManifestLoader(std::shared_ptr<ManifestTransport> transport,
                               std::shared_ptr<ManifestCache> cache,
                               std::shared_ptr<concurrency::BlockingIOExecutor> blocking,
                               ManifestSchedule schedule, std::function<Timestamp()> now)
    : transport_(std::move(transport)),
      cache_(std::move(cache)),
      blocking_(std::move(blocking)),
      schedule_(schedule),
      now_(std::move(now)) {}

Async<std::optional<ManifestCache::Entry>> ManifestLoader::current() {
  auto read = [cache = cache_] { return cache->entry(); };
  auto entry = co_await blocking_->run(std::move(read));
  co_return entry ? std::move(*entry) : std::nullopt;
}

Async<ManifestRefreshOutcome> ManifestLoader::refresh() {
  return refresh(false);
}

Async<ManifestRefreshOutcome> ManifestLoader::refreshNow() {
  return refresh(true);
}

// Fetching is what happens when this gives unchanged; notDue stops the refresh.
ManifestRefreshOutcome ManifestLoader::decideBeforeFetch(bool force,
                                                         const std::optional<ManifestCache::Entry>& entry,
                                                         std::optional<Timestamp> lastAttemptAt) const {
  if (force) {
    // A last attempt in the future never holds a forced refresh back.
    if (lastAttemptAt && now_() - *lastAttemptAt < forcedRefreshSpacing && now_() >= *lastAttemptAt)
      return ManifestRefreshOutcomeCase::notDue{};
    return ManifestRefreshOutcomeCase::unchanged{};
  }
  const auto refreshAfter = entry ? entry->manifest.refreshAfter : std::nullopt;
  if (!schedule_.isDue(now_(), lastAttemptAt, refreshAfter)) return ManifestRefreshOutcomeCase::notDue{};
  return ManifestRefreshOutcomeCase::unchanged{};
}

Async<ManifestRefreshOutcome> ManifestLoader::refresh(bool force) {
  auto self = shared_from_this();
  auto look = [cache = cache_] { return std::pair(cache->entry(), cache->lastAttemptAt()); };
  const auto state = co_await blocking_->run(std::move(look));
  if (!state) co_return ManifestRefreshOutcomeCase::notDue{};
  const auto decision = decideBeforeFetch(force, state->first, state->second);
  if (is<ManifestRefreshOutcomeCase::notDue>(decision)) co_return decision;

  auto attempt = [cache = cache_, at = now_()] { cache->recordAttempt(at); };
  co_await blocking_->run(std::move(attempt));
  const auto fetched = co_await transport_->fetch();
  if (!fetched) co_return ManifestRefreshOutcomeCase::unreachable{};

  auto store = [cache = cache_, envelope = *fetched, receivedAt = now_()] {
    auto accepted = cache->store(envelope, receivedAt);
    return std::pair(std::move(accepted), cache->entry());
  };
  const auto stored = co_await blocking_->run(std::move(store));
  if (!stored) co_return ManifestRefreshOutcomeCase::unreachable{};
  const auto& [accepted, entry] = *stored;
  if (!accepted) co_return ManifestRefreshOutcomeCase::rejected{accepted.error()};
  if (!*accepted || !entry) co_return ManifestRefreshOutcomeCase::unchanged{};
  co_return ManifestRefreshOutcomeCase::updated{entry->manifest.version};
}

}  // namespace qv::manifest
