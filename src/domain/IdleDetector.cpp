// The idle verdict of a screen-driven tool session.
#include "domain/IdleDetector.h"

namespace qv::domain {

IdleDetector::Verdict IdleDetector::verdict(std::optional<qv::Timestamp> lastChange, qv::Timestamp startedAt,
                                            qv::Timestamp now, bool isRunning, bool recognized) const {
  if (!isRunning) return Verdict::ended;
  const auto reference = lastChange.value_or(startedAt);
  if (reference > now) return Verdict::working;
  const auto limit = recognized ? recognizedThreshold : threshold;
  return now - reference >= limit ? Verdict::waiting : Verdict::working;
}

qv::Timestamp IdleDetector::deadline(qv::Timestamp date, bool recognized) const {
  return date + (recognized ? recognizedThreshold : threshold);
}

}  // namespace qv::domain
