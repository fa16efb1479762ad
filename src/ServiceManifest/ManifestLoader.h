// When the agent asks the publisher for a new manifest, and what came of each refresh.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "Concurrency/Async.h"
#include "ServiceManifest/ManifestCache.h"
#include "ServiceManifest/ServiceManifest.h"
#include "core/Bytes.h"
#include "core/Time.h"
#include "core/Variant.h"

namespace qv::concurrency {
class BlockingIOExecutor;
}

namespace qv::manifest {

// Where envelopes come from. Any failure counts alike: the publisher was not reached.
class ManifestTransport {
 public:
  struct Failure {
    // For the log; never a body or a header.
    std::string description;
    friend bool operator==(const Failure&, const Failure&) = default;
  };
  virtual ~ManifestTransport() = default;
  virtual concurrency::Async<std::expected<Bytes, Failure>> fetch() = 0;
};

// The refresh interval: the publisher's wish when it gives a finite one, else the schedule's own,
// held within 15 minutes and 7 days. It runs from the last attempt, successful or not.
struct ManifestSchedule {
  std::chrono::duration<double> interval{21'600};

  static constexpr std::chrono::duration<double> defaultInterval{21'600};
  static constexpr std::chrono::duration<double> minimumInterval{900};
  static constexpr std::chrono::duration<double> maximumInterval{604'800};
  static const ManifestSchedule standard;

  Duration effectiveInterval(std::optional<double> refreshAfter) const;
  Timestamp nextRefresh(Timestamp after, std::optional<double> refreshAfter) const;
  // Due without a last attempt, when the clock went back, or once the interval has passed.
  bool isDue(Timestamp now, std::optional<Timestamp> lastAttemptAt, std::optional<double> refreshAfter) const;

  friend bool operator==(const ManifestSchedule&, const ManifestSchedule&) = default;
};

inline const ManifestSchedule ManifestSchedule::standard{};

namespace ManifestRefreshOutcomeCase {
// Nothing fetched: not due, or forced too soon after the last attempt.
QV_UNIT_CASE(notDue)
// A strictly newer manifest was stored.
struct updated {
  static constexpr std::string_view caseName = "updated";
  std::int64_t version = 0;
  friend bool operator==(const updated&, const updated&) = default;
};
// A valid manifest, not newer than the stored one.
QV_UNIT_CASE(unchanged)
// What was served did not verify; the stored manifest stays.
struct rejected {
  static constexpr std::string_view caseName = "rejected";
  ManifestError error;
  friend bool operator==(const rejected&, const rejected&) = default;
};
QV_UNIT_CASE(unreachable)
// The owner has not allowed contact with the publisher.
QV_UNIT_CASE(disabled)
// The contour names no manifest source.
QV_UNIT_CASE(unconfigured)
}  // namespace ManifestRefreshOutcomeCase

using ManifestRefreshOutcome =
    std::variant<ManifestRefreshOutcomeCase::notDue, ManifestRefreshOutcomeCase::updated,
                 ManifestRefreshOutcomeCase::unchanged, ManifestRefreshOutcomeCase::rejected,
                 ManifestRefreshOutcomeCase::unreachable, ManifestRefreshOutcomeCase::disabled,
                 ManifestRefreshOutcomeCase::unconfigured>;

// Holds no state of its own: the last attempt and the manifest live in the cache, so they survive a
// restart. Every attempt is recorded before the fetch starts.
class ManifestLoader : public std::enable_shared_from_this<ManifestLoader> {
 public:
  static constexpr std::chrono::seconds forcedRefreshSpacing{30};

  ManifestLoader(std::shared_ptr<ManifestTransport> transport, std::shared_ptr<ManifestCache> cache,
                 std::shared_ptr<concurrency::BlockingIOExecutor> blocking, ManifestSchedule schedule,
                 std::function<Timestamp()> now);

  concurrency::Async<std::optional<ManifestCache::Entry>> current();
  // On the schedule.
  concurrency::Async<ManifestRefreshOutcome> refresh();
  // As the owner asks: at most once per forcedRefreshSpacing.
  concurrency::Async<ManifestRefreshOutcome> refreshNow();

 private:
  concurrency::Async<ManifestRefreshOutcome> refresh(bool force);
  ManifestRefreshOutcome decideBeforeFetch(bool force, const std::optional<ManifestCache::Entry>& entry,
                                           std::optional<Timestamp> lastAttemptAt) const;

  std::shared_ptr<ManifestTransport> transport_;
  std::shared_ptr<ManifestCache> cache_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
  ManifestSchedule schedule_;
  std::function<Timestamp()> now_;
};

}  // namespace qv::manifest
