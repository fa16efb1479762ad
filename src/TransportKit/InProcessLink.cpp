// The switchboard between the two links of a pair, the links and their channels.
#include "TransportKit/InProcessLink.h"

#include <asio/co_spawn.hpp>

#include <atomic>
#include <mutex>
#include <random>

#include "Concurrency/BoundedStream.h"
#include "TransportKit/SuspendClock.h"

namespace qv::transport {

namespace InProcessTransport {

class Switchboard {
 public:
  explicit Switchboard(Conditions conditions) : conditions_(conditions) {}

  const Conditions& conditions() const { return conditions_; }

  void wire(const std::shared_ptr<InProcessLink>& client, const std::shared_ptr<InProcessLink>& agent) {
    std::lock_guard lock(mutex_);
    client_ = client;
    agent_ = agent;
  }

  Async<void> transmit(wire::Frame frame, std::uint64_t channelID, Side from) {
    if (conditions_.lossRate > 0) {
      std::uniform_real_distribution<double> draw(0.0, 1.0);
      double r = 0;
      {
        std::lock_guard lock(mutex_);
        r = draw(random_);
      }
      if (conditions_.lossRate > r) co_return;
    }
    // Delivered after the delay even when the wait was cut short.
    if (conditions_.latency > std::chrono::nanoseconds::zero()) co_await sleepCountingSuspend(conditions_.latency, {});
    std::shared_ptr<InProcessLink> other;
    {
      std::lock_guard lock(mutex_);
      other = (from == Side::client ? agent_ : client_).lock();
    }
    if (other) co_await other->deliver(std::move(frame), channelID);
  }

 private:
  const Conditions conditions_;
  std::mutex mutex_;
  std::weak_ptr<InProcessLink> client_;
  std::weak_ptr<InProcessLink> agent_;
  std::mt19937_64 random_{std::random_device{}()};
};

// The sink under each link's scheduler: frames go one by one through the switchboard; it never fails.
class SwitchboardWriter final : public FrameWriting {
 public:
  SwitchboardWriter(std::shared_ptr<Switchboard> switchboard, Side side) : switchboard_(std::move(switchboard)), side_(side) {}

  Async<SendResult> write(wire::Frame frame, std::uint64_t channelID) override {
    co_await switchboard_->transmit(std::move(frame), channelID, side_);
    co_return SendResult();
  }
  Async<SendResult> write(std::vector<FrameWrite> writes) override {
    for (auto& write : writes) co_await switchboard_->transmit(std::move(write.frame), write.channelID, side_);
    co_return SendResult();
  }

 private:
  std::shared_ptr<Switchboard> switchboard_;
  Side side_;
};

Pair pair(const concurrency::Executor& executor, domain::DeviceID clientDevice, domain::DeviceID agentDevice,
          Conditions conditions, wire::ProtocolLimits limits) {
  auto switchboard = std::make_shared<Switchboard>(conditions);
  auto client = concurrency::makeActor<InProcessLink>(executor, std::move(agentDevice), limits,
                                                Side::client, switchboard);
  auto agent = concurrency::makeActor<InProcessLink>(executor, std::move(clientDevice), limits,
                                               Side::agent, switchboard);
  client->pathContinuation_->yield(domain::NetworkPath::localNetwork);
  agent->pathContinuation_->yield(domain::NetworkPath::localNetwork);
  switchboard->wire(client, agent);
  return Pair{client, agent};
}

}  // namespace InProcessTransport

class InProcessLink::InProcessChannel final : public Channel, public std::enable_shared_from_this<InProcessChannel> {
 public:
  InProcessChannel(const concurrency::Executor& executor, std::uint64_t id, std::weak_ptr<InProcessLink> link,
                   std::uint32_t maxPayloadLength, std::int64_t windowSize)
      : id_(id), purpose_(ChannelIdentifier::purposeOf(id)), link_(std::move(link)), maxPayloadLength_(maxPayloadLength) {
    if (requiresBackpressure(purpose_)) {
      window_ = concurrency::BoundedStream<wire::Frame>::make(
          executor, std::max<std::int64_t>(windowSize, 1), concurrency::BoundedStreamTypes::OverflowPolicy::suspendProducer);
    }
  }

  ChannelPurpose purpose() const override { return purpose_; }
  FrameInbound inbound() const override { return FrameInbound(inbox_); }

  Async<SendResult> send(wire::Frame frame) override {
    return sendThrough(shared_from_this(), std::move(frame));
  }

  Async<void> close() override {
    if (!closed_.exchange(true)) inbox_->finish();
    co_return;
  }

  bool isClosed() const { return closed_.load(); }
  bool hasWindow() const { return window_ != nullptr; }
  void deliver(wire::Frame frame) { inbox_->push(std::move(frame)); }
  void endWithLinkClosed() {
    if (!closed_.exchange(true)) inbox_->fail(TransportError(TransportErrorCase::closed{}));
  }

 private:
  static Async<SendResult> sendThrough(std::shared_ptr<InProcessChannel> self, wire::Frame frame) {
    auto link = self->link_.lock();
    if (self->isClosed() || !link) co_return std::unexpected(failure(TransportErrorCase::channelClosed{}));
    if (frame.header.payloadLength > self->maxPayloadLength_) {
      co_return std::unexpected(failure(TransportErrorCase::frameTooLarge{
          static_cast<std::int64_t>(frame.header.payloadLength), self->maxPayloadLength_}));
    }
    if (self->window_) {
      // At most the window's worth of senders of this channel are inside this step at once.
      co_await self->window_->send(frame);
      co_await self->window_->next();
    }
    SendResult result = co_await link->sendFrame(std::move(frame), self->id_, self->purpose_);
    co_return result;
  }

  const std::uint64_t id_;
  const ChannelPurpose purpose_;
  std::weak_ptr<InProcessLink> link_;
  const std::uint32_t maxPayloadLength_;
  std::shared_ptr<concurrency::BoundedStream<wire::Frame>> window_;
  std::shared_ptr<ChannelInbox> inbox_ = std::make_shared<ChannelInbox>();
  std::atomic<bool> closed_{false};
};

InProcessLink::InProcessLink(concurrency::Badge<InProcessLink>, const concurrency::Executor& executor, domain::DeviceID remoteDevice,
                             wire::ProtocolLimits limits, InProcessTransport::Side side,
                             std::shared_ptr<InProcessTransport::Switchboard> switchboard)
    : Actor(executor), remoteDevice_(std::move(remoteDevice)), limits_(limits), side_(side), switchboard_(switchboard) {
  scheduler_ = SendScheduler::make(executor, std::make_shared<InProcessTransport::SwitchboardWriter>(switchboard, side),
                                   SendPriorities::standard());
  auto [stream, continuation] = concurrency::AsyncStream<domain::NetworkPath>::makeStream();
  pathStream_.emplace(std::move(stream));
  pathContinuation_.emplace(continuation);
}

concurrency::AsyncStream<domain::NetworkPath> InProcessLink::path() {
  // One path stream per link: a second reader gets a stream that has already ended.
  std::lock_guard lock(pathMutex_);
  if (!pathStream_) {
    auto [ended, continuation] = concurrency::AsyncStream<domain::NetworkPath>::makeStream();
    continuation.finish();
    return std::move(ended);
  }
  auto stream = std::move(*pathStream_);
  pathStream_.reset();
  return stream;
}

std::shared_ptr<InProcessLink::InProcessChannel> InProcessLink::makeChannel(std::uint64_t id) {
  auto channel = std::make_shared<InProcessChannel>(generalExecutor(), id, weak_from_this(), limits_.maxPayloadLength,
                                                    switchboard_->conditions().windowSize);
  channels_[id] = channel;
  return channel;
}

Async<std::expected<std::shared_ptr<Channel>, TransportError>> InProcessLink::openChannel(ChannelPurpose purpose) {
  using Result = std::expected<std::shared_ptr<Channel>, TransportError>;
  auto body = [self = shared_from_this(), purpose]() -> Async<Result> {
    if (self->isClosed_) co_return std::unexpected(TransportError(TransportErrorCase::closed{}));
    const std::uint64_t sequence = self->nextSequence_++;
    const bool initiator = self->side_ == InProcessTransport::Side::client;
    auto channel = self->makeChannel(ChannelIdentifier::make(sequence, purpose, initiator));
    co_return Result(std::shared_ptr<Channel>(channel));
  };
  return isolated(std::move(body));
}

Async<SendResult> InProcessLink::sendFrame(wire::Frame frame, std::uint64_t channelID, ChannelPurpose purpose) {
  auto body = [self = shared_from_this(), frame = std::move(frame), channelID, purpose]() mutable -> Async<SendResult> {
    if (self->isClosed_) co_return std::unexpected(failure(TransportErrorCase::channelClosed{}));
    auto scheduler = self->scheduler_;
    SendResult result = co_await scheduler->send(std::move(frame), channelID, purpose);
    co_return result;
  };
  return isolated(std::move(body));
}

Async<void> InProcessLink::deliver(wire::Frame frame, std::uint64_t channelID) {
  auto body = [self = shared_from_this(), frame = std::move(frame), channelID]() mutable -> Async<void> {
    if (self->isClosed_) co_return;
    auto found = self->channels_.find(channelID);
    if (found != self->channels_.end()) {
      if (!found->second->isClosed()) found->second->deliver(std::move(frame));
      co_return;
    }
    auto channel = self->makeChannel(channelID);
    if (self->incomingContinuation_) {
      self->incomingContinuation_->yield(channel);
    } else {
      self->pendingIncoming_.push_back(channel);
    }
    if (!channel->isClosed()) channel->deliver(std::move(frame));
  };
  return isolated(std::move(body));
}

Async<concurrency::AsyncStream<std::shared_ptr<Channel>>> InProcessLink::incomingChannels() {
  return incomingChannelsOf(shared_from_this());
}

Async<concurrency::AsyncStream<std::shared_ptr<Channel>>> InProcessLink::incomingChannelsOf(
    std::shared_ptr<InProcessLink> link) {
  using Stream = concurrency::AsyncStream<std::shared_ptr<Channel>>;
  auto body = [self = link]() -> Async<std::optional<Stream>> {
    auto [stream, continuation] = Stream::makeStream();
    if (self->isClosed_) {
      continuation.finish();
    } else {
      for (auto& channel : self->pendingIncoming_) continuation.yield(channel);
      self->pendingIncoming_.clear();
      self->incomingContinuation_.emplace(continuation);
    }
    co_return std::optional<Stream>(std::move(stream));
  };
  auto stream = co_await asio::co_spawn(link->strand(), std::move(body), asio::use_awaitable);
  co_return std::move(*stream);
}

Async<void> InProcessLink::simulatePathChange(domain::NetworkPath path) {
  auto body = [self = shared_from_this(), path]() -> Async<void> {
    if (!self->isClosed_) self->pathContinuation_->yield(path);
    co_return;
  };
  return isolated(std::move(body));
}

Async<std::size_t> InProcessLink::channelCount() {
  auto body = [self = shared_from_this()]() -> Async<std::size_t> { co_return self->channels_.size(); };
  return isolated(std::move(body));
}

Async<void> InProcessLink::close() {
  auto body = [self = shared_from_this()]() -> Async<void> {
    if (self->isClosed_) co_return;
    self->isClosed_ = true;
    auto scheduler = self->scheduler_;
    co_await scheduler->close();
    for (auto& [id, channel] : self->channels_) channel->endWithLinkClosed();
    self->channels_.clear();
    if (self->incomingContinuation_) self->incomingContinuation_->finish();
    self->incomingContinuation_.reset();
    self->pathContinuation_->finish();
  };
  return isolated(std::move(body));
}

}  // namespace qv::transport
