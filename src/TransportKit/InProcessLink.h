// Two links joined inside one process, with a switchboard that can add delay, lose frames and bound the
// frames of back-pressured channels in flight: the layers above run against each other without a network.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Concurrency/Actor.h"
#include "Concurrency/Badge.h"
#include "Concurrency/AsyncStream.h"
#include "TransportKit/ChannelInbox.h"
#include "TransportKit/LinkVocabulary.h"
#include "TransportKit/SendScheduler.h"

namespace qv::transport {

class InProcessLink;

namespace InProcessTransport {

struct Conditions {
  std::chrono::nanoseconds latency{0};
  double lossRate = 0;  // 1 or more loses every frame
  std::int64_t windowSize = 64;

  static Conditions ideal() { return Conditions{}; }
};

enum class Side { client, agent };

struct Pair {
  std::shared_ptr<InProcessLink> client;
  std::shared_ptr<InProcessLink> agent;
};

// The client side is the initiating side of the pair. Never fails.
Pair pair(const concurrency::Executor& executor, domain::DeviceID clientDevice, domain::DeviceID agentDevice,
          Conditions conditions, wire::ProtocolLimits limits);

class Switchboard;

}  // namespace InProcessTransport

class InProcessLink final : public Link, public concurrency::Actor, public std::enable_shared_from_this<InProcessLink> {
 public:
  InProcessLink(concurrency::Badge<InProcessLink>, const concurrency::Executor& executor, domain::DeviceID remoteDevice, wire::ProtocolLimits limits,
                InProcessTransport::Side side, std::shared_ptr<InProcessTransport::Switchboard> switchboard);

  domain::DeviceID remoteDevice() const override { return remoteDevice_; }
  concurrency::AsyncStream<domain::NetworkPath> path() override;
  wire::ProtocolLimits limits() const override { return limits_; }
  Async<std::expected<std::shared_ptr<Channel>, TransportError>> openChannel(ChannelPurpose purpose) override;
  Async<void> close() override;

  // The channels the peer opens; channels seen before the first call come first.
  Async<concurrency::AsyncStream<std::shared_ptr<Channel>>> incomingChannels();
  // Plays a change of route to the layers above; nothing on a closed link.
  Async<void> simulatePathChange(domain::NetworkPath path);
  Async<std::size_t> channelCount();

  // Switchboard side.
  Async<void> deliver(wire::Frame frame, std::uint64_t channelID);
  Async<SendResult> sendFrame(wire::Frame frame, std::uint64_t channelID, ChannelPurpose purpose);

 private:
  friend InProcessTransport::Pair InProcessTransport::pair(const concurrency::Executor&, domain::DeviceID,
                                                            domain::DeviceID, Conditions, wire::ProtocolLimits);
  class InProcessChannel;

  static Async<concurrency::AsyncStream<std::shared_ptr<Channel>>> incomingChannelsOf(std::shared_ptr<InProcessLink> link);
  std::shared_ptr<InProcessChannel> makeChannel(std::uint64_t id);

  const domain::DeviceID remoteDevice_;
  const wire::ProtocolLimits limits_;
  const InProcessTransport::Side side_;
  std::shared_ptr<InProcessTransport::Switchboard> switchboard_;
  std::shared_ptr<SendScheduler> scheduler_;
  std::map<std::uint64_t, std::shared_ptr<InProcessChannel>> channels_;
  std::uint64_t nextSequence_ = 0;
  bool isClosed_ = false;
  std::mutex pathMutex_;  // guards pathStream_, which path() hands out from any thread
  std::optional<concurrency::AsyncStream<domain::NetworkPath>> pathStream_;
  std::optional<concurrency::AsyncStream<domain::NetworkPath>::Continuation> pathContinuation_;
  std::optional<concurrency::AsyncStream<std::shared_ptr<Channel>>::Continuation> incomingContinuation_;
  std::vector<std::shared_ptr<Channel>> pendingIncoming_;
};

}  // namespace qv::transport
