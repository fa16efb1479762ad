// Signalling channels over TLS 1.3 on TCP: a pinned node key or the trusted authorities with the host
// name, no-delay, a bound on the time from connect to ready, and a reader per channel.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "Concurrency/BlockingIOExecutor.h"
#include "RendezvousClient/SignalingChannel.h"

namespace qv::rendezvous {

class NetworkSignalingTransport final : public SignalingTransport {
 public:
  struct Options {
    // From the start of the connection to a finished handshake.
    std::chrono::milliseconds handshakeTimeout{5000};
    // The authorities an unpinned node's chain must lead to; none is the system's store.
    std::optional<std::filesystem::path> trustFile;
  };

  // Connecting and the handshake block; they run on `blocking`.
  NetworkSignalingTransport(std::shared_ptr<concurrency::BlockingIOExecutor> blocking, Options options);

  using SignalingTransport::channel;
  concurrency::Async<ChannelResult> channel(const domain::RendezvousEndpoint& endpoint,
                                            const domain::RendezvousEntryPoint& entryPoint) override;

 private:
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
  Options options_;
};

}  // namespace qv::rendezvous
