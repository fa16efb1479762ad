// The progress of a terminal's running command as the watch shows it, and its reader over terminal output.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"

namespace qv::contracts {

struct WatchProgress {
  // Any other text reads as other.
  QV_NESTED_ENUM(Kind, build, tests, download, install, other)
  QV_NESTED_ENUM_TOLERANT(Kind, other)

  Kind kind = Kind::other;
  // 0 to 100 when built here; decoding keeps what it reads.
  std::optional<std::int64_t> percent;
  std::optional<std::int64_t> done;
  std::optional<std::int64_t> total;

  // Stores the fields, a present percentage held to 0…100.
  static WatchProgress make(Kind kind, std::optional<std::int64_t> percent, std::optional<std::int64_t> done,
                            std::optional<std::int64_t> total);
  // The progress the output shows: its last percentage and its last count, with the kind of work its
  // words suggest; none when the output shows neither a percentage nor a count.
  static std::optional<WatchProgress> fromOutput(std::string_view output);
  // The last number of at most 100 that touches a "%" (its fraction dropped).
  static std::optional<std::int64_t> lastPercent(std::string_view text);
  // The last "done/total" pair of digit runs with 0 < total and done ≤ total.
  static std::optional<std::pair<std::int64_t, std::int64_t>> lastCount(std::string_view text);
  // The kind of work that lower-case text names by its first matching keyword group.
  static Kind classify(std::string_view lowered);

  friend bool operator==(const WatchProgress&, const WatchProgress&) = default;
};
QV_RECORD(WatchProgress, kind, percent, done, total)

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, WatchProgress)
