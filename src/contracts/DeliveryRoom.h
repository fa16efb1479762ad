// The room a paced sender may fill before its next piece, and the interface through which it asks.
#pragma once

#include <cstdint>
#include <limits>

#include "Concurrency/Async.h"

namespace qv::contracts {

struct DeliveryRoom {
  // Bytes that may be put in flight now: the window minus the bytes sent and not yet confirmed, at least 0.
  std::int64_t bytes = 0;
  // The delivery window's current size.
  std::int64_t window = 0;
  // The window has left its start-up phase.
  bool isSettled = false;

  // A delivery that is not paced.
  static const DeliveryRoom unlimited;

  bool isLimited() const { return window != std::numeric_limits<std::int64_t>::max(); }
  friend bool operator==(const DeliveryRoom&, const DeliveryRoom&) = default;
};

inline const DeliveryRoom DeliveryRoom::unlimited{std::numeric_limits<std::int64_t>::max(),
                                                 std::numeric_limits<std::int64_t>::max(), true};

// Served by the connection's delivery pacer. Every way out (admission, the pacer closing or giving up on
// an unanswering peer, cancellation) ends with a room, so a sender never stalls on a dead connection.
class DeliveryPacing {
 public:
  virtual ~DeliveryPacing() = default;

  // Suspends until the window admits a piece of `bytes` (below 1 counts as 1), then answers the room at
  // that moment. A stop request on `cancel` while waiting, or a caller already stopped whose piece the
  // window cannot admit now, gets DeliveryRoom::unlimited.
  virtual concurrency::Async<DeliveryRoom> room(std::int64_t bytes, concurrency::CancelToken cancel) = 0;
};

}  // namespace qv::contracts
