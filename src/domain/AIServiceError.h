// The failures of AI session operations; the umbrella failure wraps them as its AI case.
#pragma once

#include <cstdint>
#include <variant>

#include "core/Variant.h"
#include "domain/AISession.h"
#include "domain/ApprovalRequest.h"
#include "domain/Identifiers.h"
#include "domain/ProcessSnapshot.h"

namespace qv::domain {

namespace AIServiceErrorCase {
struct toolNotAvailable {
  AIToolID tool;
  friend bool operator==(const toolNotAvailable&, const toolNotAvailable&) = default;
};
struct sessionNotFound {
  AISessionID session;
  friend bool operator==(const sessionNotFound&, const sessionNotFound&) = default;
};
// Input was sent to a session that waits for none; carries the state it is in.
struct sessionNotAwaitingInput {
  AISessionState state;
  friend bool operator==(const sessionNotAwaitingInput&, const sessionNotAwaitingInput&) = default;
};
struct approvalNoLongerValid {
  ApprovalID approval;
  friend bool operator==(const approvalNoLongerValid&, const approvalNoLongerValid&) = default;
};
// The deciding device's class may not take the decision; carries the class that may.
struct approvalNotPermittedForDevice {
  DeviceClass required = DeviceClass::fullClient;
  friend bool operator==(const approvalNotPermittedForDevice&,
                         const approvalNotPermittedForDevice&) = default;
};
struct launchFailed {
  LaunchFailureReason reason;
  friend bool operator==(const launchFailed&, const launchFailed&) = default;
};
struct tooManySessions {
  std::int64_t limit = 0;
  friend bool operator==(const tooManySessions&, const tooManySessions&) = default;
};
QV_UNIT_CASE(conversationGone)
QV_UNIT_CASE(toolDidNotStop)
}  // namespace AIServiceErrorCase

using AIServiceError =
    std::variant<AIServiceErrorCase::toolNotAvailable, AIServiceErrorCase::sessionNotFound,
                 AIServiceErrorCase::sessionNotAwaitingInput, AIServiceErrorCase::approvalNoLongerValid,
                 AIServiceErrorCase::approvalNotPermittedForDevice, AIServiceErrorCase::launchFailed,
                 AIServiceErrorCase::tooManySessions, AIServiceErrorCase::conversationGone,
                 AIServiceErrorCase::toolDidNotStop>;

}  // namespace qv::domain
