// What a terminal session is doing, in one word, and when terminal prediction is worth switching on.
#pragma once

#include <chrono>
#include <cstdint>
#include <variant>

#include "core/Time.h"
#include "core/Variant.h"
#include "domain/ResourceTerminal.h"

namespace qv::domain {

namespace TerminalActivityCase {
// A program holds the foreground and spoke recently, or has not spoken yet.
QV_UNIT_CASE(working)
// A program holds the foreground but has been silent past the stall threshold.
QV_UNIT_CASE(stalled)
QV_UNIT_CASE(idle)
// The shell waits and the last marked command ended with this non-zero status.
struct failed {
  std::int32_t code = 0;
  friend bool operator==(const failed&, const failed&) = default;
};
QV_UNIT_CASE(finished)
}  // namespace TerminalActivityCase

using TerminalActivity =
    std::variant<TerminalActivityCase::working, TerminalActivityCase::stalled, TerminalActivityCase::idle,
                 TerminalActivityCase::failed, TerminalActivityCase::finished>;

// Only the whole seconds of `stalledAfter` count: a threshold of 1.9 s stalls after 1 s.
TerminalActivity activity(const TerminalSession& session, qv::Timestamp now, qv::Duration stalledAfter);

inline bool needsAttention(const TerminalActivity& activity) {
  return qv::is<TerminalActivityCase::stalled>(activity) || qv::is<TerminalActivityCase::failed>(activity);
}

namespace TerminalPrediction {

// Prediction switches on from the higher delay and, once on, stays on down to the lower one.
inline constexpr std::chrono::milliseconds enterThreshold{60};
inline constexpr std::chrono::milliseconds keepThreshold{40};

constexpr bool shouldPredict(qv::Duration delay, bool whilePredicting) {
  return delay >= (whilePredicting ? qv::Duration(keepThreshold) : qv::Duration(enterThreshold));
}

}  // namespace TerminalPrediction

}  // namespace qv::domain
