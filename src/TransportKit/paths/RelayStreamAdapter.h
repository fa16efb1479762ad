// A relay stream leg offered to local software as a UDP port on the loopback address: the first local
// sender's datagrams go out on the leg, and the leg's datagrams come back to that sender.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>

#include "Concurrency/Async.h"
#include "TransportKit/paths/RelayStreamLeg.h"

namespace qv::transport {

enum class RelayStreamAdapterFailure { loopbackUnavailable };

class RelayStreamAdapter;
using RelayStreamAdapterResult =
    std::expected<std::shared_ptr<RelayStreamAdapter>, RelayStreamAdapterFailure>;

class RelayStreamAdapter {
 public:
  // On failure the leg stays open: the caller still owns it.
  static concurrency::Async<RelayStreamAdapterResult> open(const concurrency::Executor& executor,
                                                           std::shared_ptr<RelayStreamLeg> leg);
  virtual ~RelayStreamAdapter() = default;

  virtual std::uint16_t port() const = 0;
  virtual const std::shared_ptr<RelayStreamLeg>& leg() const = 0;
  // Stops the port, the forwarding and the leg; any number of times, from any thread. The adapter also
  // closes itself when the leg ends.
  virtual void close() = 0;
};

}  // namespace qv::transport
