// Whether a screen-driven AI tool works, waits or has ended, judged by how long its screen stayed silent.
#pragma once

#include <chrono>
#include <optional>

#include "core/Enum.h"
#include "core/Time.h"

namespace qv::domain {

struct IdleDetector {
  QV_NESTED_ENUM(Verdict, working, waiting, ended)

  // Silence after which a tool with nothing recognised on its screen counts as waiting.
  std::chrono::microseconds threshold{std::chrono::seconds(20)};
  // Silence after which a tool whose screen shows a recognised request counts as waiting.
  std::chrono::microseconds recognizedThreshold{std::chrono::seconds(2)};

  // Silence counts from the last screen change, or from the start when the screen never changed; a
  // reference after now (a clock stepped back) means working.
  Verdict verdict(std::optional<qv::Timestamp> lastChange, qv::Timestamp startedAt, qv::Timestamp now,
                  bool isRunning, bool recognized) const;
  // The moment silence since `date` reaches the applicable threshold.
  qv::Timestamp deadline(qv::Timestamp date, bool recognized) const;

  friend bool operator==(const IdleDetector&, const IdleDetector&) = default;
};

}  // namespace qv::domain
