// How current a shown value is: fresh, a cached copy, or being refreshed.
#pragma once

#include <optional>
#include <variant>

#include "core/Time.h"
#include "core/Variant.h"

namespace qv::domain {

namespace StalenessCase {
QV_UNIT_CASE(fresh)
struct cached {
  qv::Timestamp since;
  friend bool operator==(const cached&, const cached&) = default;
};
struct refreshing {
  // When the value shown during the refresh dates from.
  qv::Timestamp previous;
  friend bool operator==(const refreshing&, const refreshing&) = default;
};
}  // namespace StalenessCase

using Staleness = std::variant<StalenessCase::fresh, StalenessCase::cached, StalenessCase::refreshing>;

// No time of a last update means fresh; otherwise refreshing wins over live, and neither means cached.
inline Staleness makeStaleness(std::optional<qv::Timestamp> lastUpdated, bool isLive, bool isRefreshing) {
  if (!lastUpdated) return StalenessCase::fresh{};
  if (isRefreshing) return StalenessCase::refreshing{*lastUpdated};
  if (isLive) return StalenessCase::fresh{};
  return StalenessCase::cached{*lastUpdated};
}

inline std::optional<qv::Timestamp> lastUpdated(const Staleness& staleness) {
  if (auto cached = qv::as<StalenessCase::cached>(staleness)) return cached->since;
  if (auto refreshing = qv::as<StalenessCase::refreshing>(staleness)) return refreshing->previous;
  return std::nullopt;
}

inline bool isStale(const Staleness& staleness) { return !qv::is<StalenessCase::fresh>(staleness); }

}  // namespace qv::domain
