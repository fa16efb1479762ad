// Where the signals that devices send through nodes come from, for their one reader.
#pragma once

#include "Concurrency/AsyncStream.h"
#include "RendezvousClient/RendezvousSession.h"

namespace qv::rendezvous {

class PeerSignalSource {
 public:
  virtual ~PeerSignalSource() = default;
  // The same stream on every call; one consumer at a time.
  virtual concurrency::AsyncStream<IncomingSignal>& signals() = 0;
};

}  // namespace qv::rendezvous
