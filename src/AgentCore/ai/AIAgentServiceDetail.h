// What the units of the AI request service share: its log, request decoding, the device class as the
// session registry names it, and the JSON items of its streams.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "AgentCore/ServiceRequest.h"
#include "Diagnostics/LogSubsystem.h"
#include "WireProtocol/WireCodec.h"
#include "domain/ApprovalRequest.h"
#include "platform/logging/Logger.h"

namespace qv::agent::aiservice {

inline const platform::Logger& log() {
  static const platform::Logger logger(std::string(diagnostics::LogSubsystem::agent),
                                       std::string(diagnostics::LogCategory::ai));
  return logger;
}

inline platform::LogArgument shown(std::string text) { return platform::publicValue(std::move(text)); }

// The request's payload as Request; none when it does not decode (the binary flag is not consulted).
template <class Request>
std::optional<Request> decoded(const ServiceRequest& request) {
  auto value = wire::WireCodec().decode<Request>(request.payload.span());
  if (!value) return std::nullopt;
  return std::move(*value);
}

inline domain::DeviceClass deviceClassOf(const SessionContext& session) {
  return session.deviceClass == DeviceClass::fullClient ? domain::DeviceClass::fullClient
                                                        : domain::DeviceClass::delegated;
}

inline std::string deviceClassName(const SessionContext& session) {
  return std::string(qv::rawValue(session.deviceClass));
}

// An element that cannot be encoded is skipped.
template <class T>
std::optional<ServiceStreamItem> jsonItem(const T& value) {
  auto payload = wire::WireCodec().encode(value);
  if (!payload) return std::nullopt;
  return ServiceStreamItem{std::move(*payload), false, std::nullopt};
}

}  // namespace qv::agent::aiservice
