// How events reach every live session: the session registry serves this interface.
#pragma once

#include "Concurrency/Async.h"
#include "core/Bytes.h"
#include "WireProtocol/MessageType.h"

namespace qv::agent {

class EventBroadcasting {
 public:
  virtual ~EventBroadcasting() = default;
  // Sends the encoded event as an event frame of `type` to every registered session, concurrently, and
  // returns once the sends are done. Delivery failures are not reported.
  virtual concurrency::Async<void> broadcast(qv::Bytes payload, wire::MessageType type) = 0;
};

}  // namespace qv::agent
