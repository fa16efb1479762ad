// The risk of an AI approval request; the AI domain model completes its vocabulary.
#pragma once

#include "core/Enum.h"

namespace qv::domain {

QV_ENUM(ApprovalRisk, low, medium, high)

}  // namespace qv::domain
