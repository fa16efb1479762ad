// The AI area's wire errors, and the device side's view of an AI failure.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "contracts/ServiceErrorPayload.h"
#include "core/Variant.h"
#include "domain/AIServiceError.h"
#include "domain/DomainFailure.h"

namespace qv::contracts {

// The wire codes of the AI area. No failure is retryable and none carries details: the identifiers,
// states and limits a failure holds never travel.
struct AIErrorCode {
  AIErrorCode() = delete;

  static constexpr std::string_view domain = "ai";
  static constexpr std::string_view imageUnavailable = "IMAGE_UNAVAILABLE";
  static constexpr std::string_view toolNotAvailable = "TOOL_NOT_AVAILABLE";
  static constexpr std::string_view sessionNotFound = "SESSION_NOT_FOUND";
  static constexpr std::string_view sessionNotAwaitingInput = "SESSION_NOT_AWAITING_INPUT";
  static constexpr std::string_view approvalNoLongerValid = "APPROVAL_NO_LONGER_VALID";
  static constexpr std::string_view approvalNotPermittedForDevice = "APPROVAL_NOT_PERMITTED_FOR_DEVICE";
  static constexpr std::string_view launchFailed = "LAUNCH_FAILED";
  static constexpr std::string_view tooManySessions = "TOO_MANY_SESSIONS";
  static constexpr std::string_view workspaceUnavailable = "WORKSPACE_UNAVAILABLE";
  static constexpr std::string_view conversationGone = "CONVERSATION_GONE";
  static constexpr std::string_view toolDidNotStop = "TOOL_DID_NOT_STOP";

  // One row per case of domain::AIServiceError, in its order.
  static constexpr std::array<WireErrorRow, 9> table{{
      {toolNotAvailable},
      {sessionNotFound},
      {sessionNotAwaitingInput},
      {approvalNoLongerValid},
      {approvalNotPermittedForDevice},
      {launchFailed},
      {tooManySessions},
      {conversationGone},
      {toolDidNotStop},
  }};
};
static_assert(AIErrorCode::table.size() == std::variant_size_v<domain::AIServiceError>);

ServiceErrorPayload aiErrorPayload(const domain::AIServiceError& error);
// A failure the request service reports itself, such as an image it cannot supply.
ServiceErrorPayload aiErrorPayload(std::string_view code);

// The device side's view of an AI failure; it has no wire form and the agent never makes one.
namespace RemoteAIErrorCase {
struct service {
  domain::AIServiceError error;
  friend bool operator==(const service&, const service&) = default;
};
QV_UNIT_CASE(unavailable)
QV_UNIT_CASE(incompatible)
struct disabledOnMac {
  std::optional<std::string> ability;
  friend bool operator==(const disabledOnMac&, const disabledOnMac&) = default;
};
}  // namespace RemoteAIErrorCase

using RemoteAIError = std::variant<RemoteAIErrorCase::service, RemoteAIErrorCase::unavailable,
                                   RemoteAIErrorCase::incompatible, RemoteAIErrorCase::disabledOnMac>;

domain::DomainFailure domainFailure(const RemoteAIError& error);
std::optional<domain::AIServiceError> serviceError(const RemoteAIError& error);

}  // namespace qv::contracts
