// Status groups and the roll-up of several CI statuses into one.
#include "domain/CIStatus.h"

#include <algorithm>
#include <vector>

namespace qv::domain {

const CIPipelineCapabilities CIPipelineCapabilities::none{};

bool isFinal(CIStatus status) {
  return status == CIStatus::succeeded || status == CIStatus::failed || status == CIStatus::cancelled ||
         status == CIStatus::attention;
}

bool isActive(CIStatus status) {
  return status == CIStatus::queued || status == CIStatus::running;
}

bool isFailure(CIStatus status) {
  return status == CIStatus::failed || status == CIStatus::attention;
}

std::optional<CIStatus> rollUp(std::span<const CIStatus> statuses, std::optional<CIStatus> reported) {
  if (statuses.empty()) return std::nullopt;
  const auto holds = [](const auto& list, CIStatus wanted) {
    return std::ranges::find(list, wanted) != list.end();
  };
  const bool decisionPending = holds(statuses, CIStatus::awaitingDecision);
  const bool reportedMovedOn = reported && !isActive(*reported);
  std::vector<CIStatus> left;
  for (const auto status : statuses) {
    if (status == CIStatus::awaitingDecision || status == CIStatus::skipped) continue;
    if (reportedMovedOn && status == CIStatus::queued) continue;
    left.push_back(status);
  }
  if (left.empty()) {
    if (reported == CIStatus::skipped) return CIStatus::skipped;
    if (decisionPending || reported == CIStatus::awaitingDecision) return CIStatus::awaitingDecision;
    return CIStatus::skipped;
  }
  if (holds(left, CIStatus::running)) return CIStatus::running;
  if (holds(left, CIStatus::queued)) return CIStatus::queued;
  if (std::ranges::all_of(left, [](CIStatus status) { return status == CIStatus::succeeded; })) {
    const bool stillOpen = !reported || isActive(*reported) || reported == CIStatus::awaitingDecision;
    return decisionPending && stillOpen ? CIStatus::awaitingDecision : CIStatus::succeeded;
  }
  if (std::ranges::all_of(left, [](CIStatus status) { return status == CIStatus::failed; }))
    return CIStatus::failed;
  if (holds(left, CIStatus::failed) || holds(left, CIStatus::attention)) return CIStatus::attention;
  return CIStatus::cancelled;
}

}  // namespace qv::domain
