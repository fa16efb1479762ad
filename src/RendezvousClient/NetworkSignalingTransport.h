// Signalling channels over TLS 1.3 on TCP: a pinned node key or the trusted authorities with the host
// name, no-delay, a bound on the time from connect to ready, and a reader per channel. Closing the
// transport leaves nothing of it able to reach the caller's executor, so its owner may then end the
// event loop.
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
  ~NetworkSignalingTransport() override;

  using SignalingTransport::channel;
  concurrency::Async<ChannelResult> channel(const domain::RendezvousEndpoint& endpoint,
                                            const domain::RendezvousEntryPoint& entryPoint) override;

  // Callers of opens under way get `closed` at once (a name lookup still running is left behind and
  // drops what it finds), every open channel is closed, and later opens and sends fail as `closed`.
  // Returns once every reader has ended and every send has come back.
  concurrency::Async<void> close();

  // What the transport shares with its threads and channels, and one open under way.
  struct Shared;
  struct PendingOpen;

 private:
  // Counts an open in, unless the transport is closed or has too many under way.
  std::optional<SignalingChannelFailure> admit(const std::shared_ptr<PendingOpen>& pending);

  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
  Options options_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace qv::rendezvous
