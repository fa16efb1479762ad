// Moving a link to a better route after a hold, and telling whether IPv4 or IPv6 is clearly faster.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "Concurrency/Actor.h"
#include "Concurrency/Badge.h"
#include "Concurrency/TaskHandle.h"
#include "domain/ConnectionFailure.h"
#include "TransportKit/LinkVocabulary.h"

namespace qv::transport {

// Local network is best, then direct, then relay; a route is never better than itself.
constexpr int preference(domain::NetworkPath path) { return static_cast<int>(path); }
constexpr bool isBetter(domain::NetworkPath path, domain::NetworkPath than) { return preference(path) < preference(than); }

class PathUpgrade final : public concurrency::Actor, public std::enable_shared_from_this<PathUpgrade> {
 public:
  // Performs the switch; true when the link now runs on the route.
  using Switchover = std::function<Async<bool>(domain::NetworkPath)>;

  static constexpr std::chrono::seconds standardHold{5};

  static std::shared_ptr<PathUpgrade> make(const concurrency::Executor& executor, std::chrono::nanoseconds hold,
                                           Switchover switchover);
  PathUpgrade(concurrency::Badge<PathUpgrade>, const concurrency::Executor& executor, std::chrono::nanoseconds hold, Switchover switchover);

  Async<void> connected(domain::NetworkPath path);
  Async<void> disconnected();
  Async<void> sighted(domain::NetworkPath path);
  Async<void> lost(domain::NetworkPath path);

  // For tests and diagnostics.
  Async<std::optional<domain::NetworkPath>> current();
  Async<std::optional<domain::NetworkPath>> candidate();
  Async<std::set<domain::NetworkPath>> refusedRoutes();

 private:
  static Async<void> attempt(std::shared_ptr<PathUpgrade> self, domain::NetworkPath path);
  void consider(domain::NetworkPath path);
  void dropCandidate();

  const std::chrono::nanoseconds hold_;
  Switchover switchover_;
  std::optional<domain::NetworkPath> current_;
  std::optional<domain::NetworkPath> candidate_;
  std::optional<concurrency::TaskHandle> waiting_;
  bool isSwitching_ = false;
  std::set<domain::NetworkPath> refused_;
  std::set<domain::NetworkPath> inSight_;
};

struct FamilySamples {
  AddressFamily family = AddressFamily::ipv4;
  std::vector<std::chrono::nanoseconds> roundTrips;
  friend bool operator==(const FamilySamples&, const FamilySamples&) = default;
};

namespace FamilyComparison {

namespace OutcomeCase {
struct faster {
  AddressFamily family;
  friend bool operator==(const faster&, const faster&) = default;
};
QV_UNIT_CASE(comparable)
QV_UNIT_CASE(inconclusive)
}  // namespace OutcomeCase
using Outcome = std::variant<OutcomeCase::faster, OutcomeCase::comparable, OutcomeCase::inconclusive>;

inline constexpr std::size_t minimumSamples = 6;
inline constexpr double minimumGain = 0.25;
inline constexpr std::chrono::milliseconds minimumDifference{10};

Outcome compare(const FamilySamples& first, const FamilySamples& second);
// Nearest rank of a sorted, non-empty list.
std::chrono::nanoseconds percentile(const std::vector<std::chrono::nanoseconds>& sorted, double fraction);

}  // namespace FamilyComparison

}  // namespace qv::transport
