// Running time of a process and the three orders of a process list.
#include "domain/ProcessSnapshot.h"

#include <cmath>

#include "core/Integers.h"
#include "core/Text.h"

namespace qv::domain {

qv::Duration ProcessSnapshot::uptime(qv::Timestamp now) const {
  const auto elapsed = qv::checkedSub(qv::microsecondsSince1970(now), qv::microsecondsSince1970(startedAt));
  // Only start times at the far ends of the range overflow; later than now still means zero.
  if (!elapsed) return now > startedAt ? qv::Duration::max() : qv::Duration::zero();
  if (*elapsed <= 0) return qv::Duration::zero();
  return qv::Duration(qv::saturatingMul<qv::Duration::rep>(*elapsed, 1000));
}

namespace {

enum class Verdict { before, after, tie };

// Values first, the larger first; a missing value goes last. NaN is never greater, so it answers
// "not before" in both directions and falls through to the pid only against an equal value.
template <class T>
Verdict largerFirst(const std::optional<T>& a, const std::optional<T>& b) {
  if (!a) return b ? Verdict::after : Verdict::tie;
  if (!b) return Verdict::before;
  if (*a > *b) return Verdict::before;
  if (*a == *b) return Verdict::tie;
  return Verdict::after;
}

}  // namespace

bool areInIncreasingOrder(ProcessSortOrder order, const ProcessSnapshot& a, const ProcessSnapshot& b) {
  Verdict verdict = Verdict::tie;
  switch (order) {
    case ProcessSortOrder::name: {
      const auto comparison = qv::text::compareLocalizedCaseInsensitive(a.name, b.name);
      verdict = comparison < 0 ? Verdict::before : comparison > 0 ? Verdict::after : Verdict::tie;
      break;
    }
    case ProcessSortOrder::cpu: verdict = largerFirst(a.cpuPercent, b.cpuPercent); break;
    case ProcessSortOrder::memory: verdict = largerFirst(a.residentMemory, b.residentMemory); break;
  }
  if (verdict == Verdict::tie) return a.pid.rawValue < b.pid.rawValue;
  return verdict == Verdict::before;
}

}  // namespace qv::domain
