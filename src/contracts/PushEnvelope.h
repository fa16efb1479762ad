// The custom entries of a push: the notification sealed for the receiving device with the sending agent's
// identifier, and an opened notification's content as JSON text.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/NotificationPayload.h"
#include "core/Bytes.h"
#include "core/CoderFwd.h"
#include "domain/Identifiers.h"

namespace qv::contracts {

struct PushEnvelope {
  static constexpr std::string_view payloadKey = "p";
  static constexpr std::string_view agentKey = "a";
  // The category the agent's pushes carry in the system part of the push.
  static constexpr std::string_view category = "quorvantel";

  // The notification sealed for the receiving device.
  qv::Bytes sealed;
  domain::DeviceID agent;

  // "p": standard base64 of the sealed bytes (padded, no line breaks); "a": the agent's identifier.
  std::map<std::string, std::string> userInfo() const;
  // Reads "p" (text that is strict base64) and "a" (text) out of a push's user-info object; any other
  // entry is ignored. None when either is missing, is not text, or "p" does not decode.
  static std::optional<PushEnvelope> fromUserInfo(const qv::Json& userInfo);

  friend bool operator==(const PushEnvelope&, const PushEnvelope&) = default;
};

// An opened notification's content, kept under "o" as JSON text in a user-info dictionary of its own.
namespace OpenedNotificationInfo {

inline constexpr std::string_view payloadKey = "o";

// {"o": the payload's JSON text}, or an empty object when the payload cannot be written.
qv::Json userInfo(const NotificationPayload& payload);
// The payload under "o"; none when the entry is missing, is not text, or does not read as a payload.
std::optional<NotificationPayload> payload(const qv::Json& userInfo);

}  // namespace OpenedNotificationInfo

}  // namespace qv::contracts
