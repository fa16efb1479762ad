// The seam between the rendezvous logic and the network: a transport opens byte channels to a node's
// entry points; sessions, clients and the fleet see nothing else of the network.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "Concurrency/Async.h"
#include "Concurrency/AsyncStream.h"
#include "core/Bytes.h"
#include "core/Enum.h"
#include "domain/RendezvousEndpoint.h"

namespace qv::rendezvous {

// Why a channel could not be opened or used. `closed` is the protocol's own "closed": the channel ended
// or a time limit passed; the others are the network's failures, described for the record only.
struct SignalingChannelFailure {
  QV_NESTED_ENUM(Kind, closed, connectFailed, tlsRejected, broken)

  Kind kind = Kind::closed;
  std::string detail;

  friend bool operator==(const SignalingChannelFailure&, const SignalingChannelFailure&) = default;
};

// A byte channel to one node; it knows nothing of frames.
class SignalingChannel {
 public:
  virtual ~SignalingChannel() = default;

  // The chunks the node sent, 1 to 65,536 bytes each, in arrival order; ends when the connection ends.
  // One consumer.
  virtual concurrency::AsyncStream<qv::Bytes>& inbound() = 0;
  // Returns once the bytes were handed to the connection.
  virtual concurrency::Async<std::expected<void, SignalingChannelFailure>> send(qv::Bytes bytes) = 0;
  // Ends `inbound` and the connection; harmless more than once.
  virtual void close() = 0;
};

using ChannelResult = std::expected<std::shared_ptr<SignalingChannel>, SignalingChannelFailure>;

class SignalingTransport {
 public:
  virtual ~SignalingTransport() = default;

  // A ready channel to `entryPoint`, authenticated by the endpoint's key fingerprint or, without one, by
  // the trusted certificate authorities and the entry point's host name.
  virtual concurrency::Async<ChannelResult> channel(const domain::RendezvousEndpoint& endpoint,
                                                    const domain::RendezvousEntryPoint& entryPoint) = 0;
  // The endpoint's own host and port.
  concurrency::Async<ChannelResult> channel(const domain::RendezvousEndpoint& endpoint);
};

}  // namespace qv::rendezvous
