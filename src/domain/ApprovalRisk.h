// The risk of an AI approval request, and how surely the request was recognised.
#pragma once

#include "core/Enum.h"

namespace qv::domain {

QV_ENUM(ApprovalRisk, low, medium, high)

// Recognised by an exact pattern, or inferred from a screen's text.
QV_ENUM(DetectionConfidence, exact, heuristic)

}  // namespace qv::domain
