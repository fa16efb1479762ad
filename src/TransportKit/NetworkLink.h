// A link over one connection: records cut into channel frames, channels opened on first sight, frames
// sent through the scheduler, the path transition buffer and the connection writer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Concurrency/Actor.h"
#include "Concurrency/Badge.h"
#include "Concurrency/AsyncStream.h"
#include "Concurrency/TaskHandle.h"
#include "TransportKit/ChannelInbox.h"
#include "TransportKit/InboundFrameBuffer.h"
#include "TransportKit/LinkConnection.h"
#include "TransportKit/LinkVocabulary.h"
#include "TransportKit/PathTransitionBuffer.h"
#include "TransportKit/SendScheduler.h"

namespace qv::transport {

// The bottom of a link's outgoing chain: encodes records and hands them to the connection.
class ConnectionWriter final : public FrameWriting {
 public:
  explicit ConnectionWriter(std::shared_ptr<LinkConnection> connection) : connection_(std::move(connection)) {}

  Async<SendResult> write(wire::Frame frame, std::uint64_t channelID) override;
  Async<SendResult> write(std::vector<FrameWrite> writes) override;

  // Channel identifier (8 bytes, big-endian), header and payload of each frame, in order.
  static qv::Bytes encode(const std::vector<FrameWrite>& writes);

 private:
  std::shared_ptr<LinkConnection> connection_;
};

// Tells whether a connection's peer sits on this computer's own local network.
using LocalNetworkTest = std::function<bool(const LinkConnection&)>;
// By the connection's origin: its peer's address and the interface its datagrams arrive on.
bool isOnLocalNetwork(const LinkConnection& connection);

class NetworkLink final : public Link, public concurrency::Actor, public std::enable_shared_from_this<NetworkLink> {
 public:
  static constexpr std::chrono::seconds connectDeadline{10};
  // Limits a peer cannot grow past: open channels, and frame bytes waiting for their readers. At the
  // second the link stops reading, so the connection's flow control holds the peer back.
  static constexpr std::size_t maxChannels = 64;
  static constexpr std::int64_t maxQueuedInboundBytes = 8 * 1024 * 1024;

  using StartFailure = std::variant<TransportError, ConnectionFailure>;

  static std::shared_ptr<NetworkLink> make(const concurrency::Executor& executor,
                                           std::shared_ptr<LinkConnection> connection, domain::DeviceID remoteDevice,
                                           wire::ProtocolLimits limits, bool isInitiator, domain::NetworkPath path,
                                           const SendPriorities& priorities, LocalNetworkTest localNetwork = isOnLocalNetwork);
  NetworkLink(concurrency::Badge<NetworkLink>, const concurrency::Executor& executor, std::shared_ptr<LinkConnection> connection,
              domain::DeviceID remoteDevice, wire::ProtocolLimits limits, bool isInitiator, domain::NetworkPath path,
              const SendPriorities& priorities, LocalNetworkTest localNetwork);
  ~NetworkLink() override;

  // Starts the connection and returns once it is ready; a connection that fails first gives its error,
  // one that is not ready within `deadline` is cancelled and gives connectTimedOut.
  Async<std::expected<void, StartFailure>> start(std::chrono::nanoseconds deadline);
  void assign(domain::DeviceID remoteDevice);
  // The channels the peer opens; channels seen before the first call come first.
  Async<concurrency::AsyncStream<std::shared_ptr<Channel>>> incomingChannels();

  domain::DeviceID remoteDevice() const override;
  concurrency::AsyncStream<domain::NetworkPath> path() override;
  wire::ProtocolLimits limits() const override { return limits_; }
  Async<std::expected<std::shared_ptr<Channel>, TransportError>> openChannel(ChannelPurpose purpose) override;
  Async<void> close() override;
  Async<std::optional<std::string>> lossReason() override;
  Async<LinkRoute> route() override;

  // Sending on behalf of a channel of this link.
  Async<SendResult> sendFrame(wire::Frame frame, std::uint64_t channelID, ChannelPurpose purpose);
  // Frames of one channel in order, queued together; each frame's outcome in order.
  Async<std::vector<SendResult>> sendFrames(std::vector<wire::Frame> frames, std::uint64_t channelID,
                                            ChannelPurpose purpose);

 private:
  class NetworkChannel;
  class LinkBudget;

  static Async<std::expected<void, StartFailure>> startOf(std::shared_ptr<NetworkLink> self,
                                                          std::chrono::nanoseconds deadline);
  static Async<concurrency::AsyncStream<std::shared_ptr<Channel>>> incomingChannelsOf(std::shared_ptr<NetworkLink> link);
  void closeOnStrand(bool byApplication);
  void handleLoss(std::string reason);
  std::shared_ptr<NetworkChannel> makeChannel(std::uint64_t id);
  void deliver(wire::Frame frame, std::uint64_t channelID);
  void drainInbound();
  void publishPath();
  void watchTransition();
  void runReceiveLoop();
  void applyViability(std::uint64_t ticket, bool viable);
  // The failure of a frame whose payload is over the peer's limit, which the link never sends.
  static std::optional<SendFailure> refusalOfOversized(const wire::Frame& frame, const wire::ProtocolLimits& limits);
  static Async<SendResult> sendThrough(std::shared_ptr<SendScheduler> scheduler, wire::Frame frame,
                                       std::uint64_t channelID, ChannelPurpose purpose);
  static Async<std::vector<SendResult>> sendAllThrough(std::shared_ptr<SendScheduler> scheduler,
                                                       wire::ProtocolLimits limits, std::vector<wire::Frame> frames,
                                                       std::uint64_t channelID, ChannelPurpose purpose);

  const wire::ProtocolLimits limits_;
  mutable std::mutex peerMutex_;
  domain::DeviceID peer_;
  std::atomic<std::uint64_t> viability_{0};
  std::shared_ptr<LinkConnection> connection_;
  std::map<std::uint64_t, std::shared_ptr<NetworkChannel>> channels_;
  const bool isInitiator_;
  std::uint64_t nextSequence_ = 0;
  // Set on the strand; senders read it from any thread.
  std::atomic<bool> isClosed_{false};
  InboundFrameBuffer inbound_;
  std::shared_ptr<PathTransitionBuffer> transition_;
  std::shared_ptr<SendScheduler> scheduler_;
  std::optional<concurrency::TaskHandle> transitionTask_;
  std::optional<concurrency::TaskHandle> receiveTask_;
  std::mutex pathMutex_;  // guards pathStream_, which path() hands out from any thread
  std::optional<concurrency::AsyncStream<domain::NetworkPath>> pathStream_;
  std::optional<concurrency::AsyncStream<domain::NetworkPath>::Continuation> pathContinuation_;
  std::optional<concurrency::AsyncStream<std::shared_ptr<Channel>>::Continuation> incomingContinuation_;
  std::vector<std::shared_ptr<Channel>> pendingIncoming_;
  const domain::NetworkPath establishedPath_;
  std::uint64_t appliedViabilityTicket_ = 0;
  std::optional<std::string> recordedLoss_;
  std::shared_ptr<LinkBudget> budget_;
  LocalNetworkTest localNetwork_;
};

}  // namespace qv::transport
