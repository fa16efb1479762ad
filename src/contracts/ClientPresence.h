// A device's report of whether its app is in use, which the notification service records for 120 s.
#pragma once

#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"

namespace qv::contracts {

QV_ENUM(ClientPresenceState, active, away)

struct ClientPresenceRequest {
  ClientPresenceState state = ClientPresenceState::away;
  friend bool operator==(const ClientPresenceRequest&, const ClientPresenceRequest&) = default;
};
QV_RECORD(ClientPresenceRequest, state)

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, ClientPresenceRequest)
