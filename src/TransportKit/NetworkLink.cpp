// The network link: start, receive loop, channel routing, viability and loss.
#include "TransportKit/NetworkLink.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "platform/logging/Logger.h"
#include "TransportKit/SuspendClock.h"
#include "TransportKit/paths/ConnectionOrigin.h"

namespace qv::transport {

namespace {

const platform::Logger& transportLog() {
  static const platform::Logger logger("com.korvell.quorvantel", "transport");
  return logger;
}

SendFailure connectionFailure(const ConnectionFailure& failure) { return SendFailure{failure.description()}; }

bool isV4Mapped(const std::vector<std::uint8_t>& address) {
  if (address.size() != 16) return false;
  for (int index = 0; index < 10; ++index)
    if (address[index] != 0) return false;
  return address[10] == 0xff && address[11] == 0xff;
}

}  // namespace

// -- connection writer ------------------------------------------------------------------------------------

qv::Bytes ConnectionWriter::encode(const std::vector<FrameWrite>& writes) {
  std::size_t total = 0;
  for (const auto& write : writes) total += InboundFrameBuffer::recordOverhead + write.frame.payload.size();
  std::vector<std::uint8_t> bytes;
  bytes.reserve(total);
  for (const auto& write : writes) {
    qv::putBigEndian(bytes, write.channelID);
    const auto header = write.frame.header.encoded();
    bytes.insert(bytes.end(), header.begin(), header.end());
    bytes.insert(bytes.end(), write.frame.payload.begin(), write.frame.payload.end());
  }
  return qv::Bytes(std::move(bytes));
}

Async<SendResult> ConnectionWriter::write(wire::Frame frame, std::uint64_t channelID) {
  std::vector<FrameWrite> writes;
  writes.push_back(FrameWrite{std::move(frame), channelID});
  return write(std::move(writes));
}

Async<SendResult> ConnectionWriter::write(std::vector<FrameWrite> writes) {
  if (writes.empty()) co_return SendResult();
  auto sent = co_await connection_->send(encode(writes));
  if (!sent) co_return std::unexpected(connectionFailure(sent.error()));
  co_return SendResult();
}

bool isOnLocalNetwork(const LinkConnection& connection) {
  return ConnectionOriginClassifier::classify(connection) == ConnectionOrigin::localNetwork;
}

// -- inbound budget -----------------------------------------------------------------------------------------

// Frame bytes the link's peer holds in this process: delivered to channels and not yet handled by their
// readers, inflated payloads included. The receive loop waits for room before it reads; a reader that
// inflates waits for room before it takes the inflated size. Shared with the channels, from any thread.
class NetworkLink::LinkBudget final : public InboundBudget {
 public:
  void add(std::int64_t bytes) override {
    std::lock_guard lock(mutex_);
    queued_ += bytes;
  }
  void release(std::int64_t bytes) override {
    std::vector<concurrency::Waiter<void>> waiters;
    {
      std::lock_guard lock(mutex_);
      queued_ -= bytes;
      if (queued_ < maxQueuedInboundBytes) waiters = std::exchange(waiters_, {});
    }
    // Each waiter looks again: only as many as fit go on, the rest park once more.
    for (auto& waiter : waiters) waiter.resume();
  }
  // Returns at once while there is room; otherwise when readers have taken enough, or on close.
  Async<void> room() { return waitFor(0); }
  Async<void> take(std::int64_t bytes) override { return waitFor(bytes); }
  void close() {
    std::vector<concurrency::Waiter<void>> waiters;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      waiters = std::exchange(waiters_, {});
    }
    for (auto& waiter : waiters) waiter.resume();
  }

 private:
  // Takes `bytes` as soon as the budget is below its limit (at once after close).
  bool tryTake(std::int64_t bytes) {
    if (queued_ >= maxQueuedInboundBytes && !closed_) return false;
    queued_ += bytes;
    return true;
  }
  Async<void> waitFor(std::int64_t bytes) {
    {
      std::lock_guard lock(mutex_);
      if (tryTake(bytes)) co_return;
    }
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
      bool taken = false;
      auto park = [this, bytes, &taken](concurrency::Waiter<void> waiter) {
        std::unique_lock lock(mutex_);
        if (tryTake(bytes)) {
          taken = true;
          lock.unlock();
          waiter.resume();
          return;
        }
        waiters_.push_back(std::move(waiter));
      };
      co_await concurrency::suspend<void>(executor, std::move(park));
      if (taken) co_return;
      std::lock_guard lock(mutex_);
      if (tryTake(bytes)) co_return;
    }
  }

  std::mutex mutex_;
  std::int64_t queued_ = 0;
  bool closed_ = false;
  std::vector<concurrency::Waiter<void>> waiters_;
};

// -- channel --------------------------------------------------------------------------------------------------

class NetworkLink::NetworkChannel final : public Channel, public std::enable_shared_from_this<NetworkChannel> {
 public:
  NetworkChannel(std::uint64_t id, ChannelPurpose purpose, std::weak_ptr<NetworkLink> link,
                 std::shared_ptr<LinkBudget> budget)
      : id_(id),
        purpose_(purpose),
        link_(std::move(link)),
        inbox_(std::make_shared<ChannelInbox>(std::move(budget))) {}

  ChannelPurpose purpose() const override { return purpose_; }
  FrameInbound inbound() const override { return FrameInbound(inbox_); }

  Async<SendResult> send(wire::Frame frame) override {
    auto link = link_.lock();
    if (isClosed() || !link) co_return std::unexpected(failure(TransportErrorCase::channelClosed{}));
    SendResult result = co_await link->sendFrame(std::move(frame), id_, purpose_);
    co_return result;
  }

  Async<std::vector<SendResult>> sendAll(std::vector<wire::Frame> frames) override {
    auto link = link_.lock();
    if (isClosed() || !link)
      co_return std::vector<SendResult>(
          frames.size(), SendResult(std::unexpect, failure(TransportErrorCase::channelClosed{})));
    auto results = co_await link->sendFrames(std::move(frames), id_, purpose_);
    co_return results;
  }

  Async<void> close() override {
    if (markClosed()) inbox_->finish();
    co_return;
  }

  // Link side.
  std::uint64_t id() const { return id_; }
  bool isClosed() const { return closed_.load(); }
  bool markClosed() { return !closed_.exchange(true); }
  void deliver(wire::Frame frame) { inbox_->push(std::move(frame)); }
  void endWithLinkClosed() {
    if (markClosed()) inbox_->fail(TransportError(TransportErrorCase::closed{}));
  }

 private:
  const std::uint64_t id_;
  const ChannelPurpose purpose_;
  std::weak_ptr<NetworkLink> link_;
  std::shared_ptr<ChannelInbox> inbox_;
  std::atomic<bool> closed_{false};
};

// -- link -------------------------------------------------------------------------------------------------------

std::shared_ptr<NetworkLink> NetworkLink::make(const concurrency::Executor& executor,
                                               std::shared_ptr<LinkConnection> connection,
                                               domain::DeviceID remoteDevice, wire::ProtocolLimits limits,
                                               bool isInitiator, domain::NetworkPath path,
                                               const SendPriorities& priorities, LocalNetworkTest localNetwork) {
  return concurrency::makeActor<NetworkLink>(executor, std::move(connection), std::move(remoteDevice), limits,
                                       isInitiator, path, priorities, std::move(localNetwork));
}

NetworkLink::NetworkLink(concurrency::Badge<NetworkLink>, const concurrency::Executor& executor,
                         std::shared_ptr<LinkConnection> connection, domain::DeviceID remoteDevice,
                         wire::ProtocolLimits limits, bool isInitiator, domain::NetworkPath path,
                         const SendPriorities& priorities, LocalNetworkTest localNetwork)
    : Actor(executor),
      limits_(limits),
      peer_(std::move(remoteDevice)),
      connection_(std::move(connection)),
      isInitiator_(isInitiator),
      inbound_(limits.maxPayloadLength, 65536),
      establishedPath_(path),
      budget_(std::make_shared<LinkBudget>()),
      localNetwork_(std::move(localNetwork)) {
  auto writer = std::make_shared<ConnectionWriter>(connection_);
  transition_ = PathTransitionBuffer::make(executor, writer, PathTransitionBuffer::linkByteLimit,
                                           PathTransitionBuffer::linkGrace);
  scheduler_ = SendScheduler::make(executor, transition_, priorities);
  auto [stream, continuation] = concurrency::AsyncStream<domain::NetworkPath>::makeStream();
  pathStream_.emplace(std::move(stream));
  pathContinuation_.emplace(continuation);
}

NetworkLink::~NetworkLink() {
  // A link dropped without close() still ends its connection, which also ends the receive loop's wait.
  if (!isClosed_) connection_->cancel();
  if (transitionTask_) transitionTask_->cancel();
  if (receiveTask_) receiveTask_->cancel();
  budget_->close();
}

namespace {

// The first outcome of a start wins. It may come before the starter has parked (a connection that is
// ready at once); arm() then resumes the starter at once.
struct StartOutcome {
  using Result = std::expected<void, NetworkLink::StartFailure>;

  std::mutex mutex;
  std::optional<Result> result;
  std::optional<concurrency::Waiter<Result>> waiter;
  std::optional<concurrency::TaskHandle> deadline;

  // The deadline's task is stopped once the start is settled, also when it is settled first.
  void watchDeadline(concurrency::TaskHandle task) {
    std::unique_lock lock(mutex);
    if (!result) {
      deadline = std::move(task);
      return;
    }
    lock.unlock();
    task.cancel();
  }
  bool isSettled() {
    std::lock_guard lock(mutex);
    return result.has_value();
  }
  void settle(Result outcome) {
    std::optional<concurrency::Waiter<Result>> taken;
    std::optional<concurrency::TaskHandle> timer;
    {
      std::lock_guard lock(mutex);
      if (result) return;
      result = outcome;
      taken = std::move(waiter);
      waiter.reset();
      timer = std::move(deadline);
      deadline.reset();
    }
    if (timer) timer->cancel();
    if (taken) taken->resume(std::move(outcome));
  }
  void arm(concurrency::Waiter<Result> parked) {
    std::unique_lock lock(mutex);
    if (!result) {
      waiter.emplace(std::move(parked));
      return;
    }
    Result outcome = *result;
    lock.unlock();
    parked.resume(std::move(outcome));
  }
};

}  // namespace

Async<std::expected<void, NetworkLink::StartFailure>> NetworkLink::start(std::chrono::nanoseconds deadline) {
  return startOf(shared_from_this(), deadline);
}

Async<std::expected<void, NetworkLink::StartFailure>> NetworkLink::startOf(std::shared_ptr<NetworkLink> self,
                                                                           std::chrono::nanoseconds deadline) {
  auto outcome = std::make_shared<StartOutcome>();
  std::weak_ptr<NetworkLink> weak = self;
  auto connection = self->connection_;
  connection->setStateHandler([outcome, weak](ConnectionState state) {
    if (auto* failed = std::get_if<ConnectionStateCase::failed>(&state)) {
      outcome->settle(std::unexpected(StartFailure(failed->failure)));
    } else if (std::holds_alternative<ConnectionStateCase::ready>(state)) {
      if (auto link = weak.lock()) {
        link->enqueue([link] {
          link->publishPath();
          link->watchTransition();
          link->runReceiveLoop();
        });
      }
      outcome->settle(StartOutcome::Result());
    } else if (std::holds_alternative<ConnectionStateCase::cancelled>(state)) {
      if (auto link = weak.lock()) link->enqueue([link] { link->handleLoss("соединение отменено"); });
    }
  });
  connection->setViabilityHandler([weak](bool viable) {
    auto link = weak.lock();
    if (!link) return;
    const std::uint64_t ticket = ++link->viability_;
    link->enqueue([link, ticket, viable] { link->applyViability(ticket, viable); });
  });
  auto timer = [outcome, connection, deadline](concurrency::CancelToken token) -> Async<void> {
    const bool elapsed = co_await sleepCountingSuspend(deadline, token);
    if (!elapsed || outcome->isSettled()) co_return;
    connection->cancel();
    outcome->settle(std::unexpected(StartFailure(TransportError(TransportErrorCase::connectTimedOut{}))));
  };
  outcome->watchDeadline(concurrency::spawn(self->generalExecutor(), std::move(timer)));
  connection->start();
  auto executor = co_await asio::this_coro::executor;
  // Arming is all the parking does: once armed, this coroutine may resume on another thread.
  auto park = [outcome](concurrency::Waiter<StartOutcome::Result> waiter) { outcome->arm(std::move(waiter)); };
  StartOutcome::Result result = co_await concurrency::suspend<StartOutcome::Result>(executor, std::move(park));
  co_return result;
}

void NetworkLink::applyViability(std::uint64_t ticket, bool viable) {
  if (isClosed_ || ticket <= appliedViabilityTicket_) return;
  appliedViabilityTicket_ = ticket;
  auto transition = transition_;
  auto step = [transition, viable]() -> Async<void> {
    if (viable) {
      co_await transition->endTransition();
    } else {
      co_await transition->beginTransition();
    }
  };
  asio::co_spawn(strand(), std::move(step), asio::detached);
}

void NetworkLink::assign(domain::DeviceID remoteDevice) {
  std::lock_guard lock(peerMutex_);
  peer_ = std::move(remoteDevice);
}

domain::DeviceID NetworkLink::remoteDevice() const {
  std::lock_guard lock(peerMutex_);
  return peer_;
}

concurrency::AsyncStream<domain::NetworkPath> NetworkLink::path() {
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

Async<concurrency::AsyncStream<std::shared_ptr<Channel>>> NetworkLink::incomingChannels() {
  return incomingChannelsOf(shared_from_this());
}

Async<concurrency::AsyncStream<std::shared_ptr<Channel>>> NetworkLink::incomingChannelsOf(
    std::shared_ptr<NetworkLink> link) {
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

std::shared_ptr<NetworkLink::NetworkChannel> NetworkLink::makeChannel(std::uint64_t id) {
  auto channel = std::make_shared<NetworkChannel>(id, ChannelIdentifier::purposeOf(id), weak_from_this(), budget_);
  channels_[id] = channel;
  return channel;
}

Async<std::expected<std::shared_ptr<Channel>, TransportError>> NetworkLink::openChannel(ChannelPurpose purpose) {
  using Result = std::expected<std::shared_ptr<Channel>, TransportError>;
  auto body = [self = shared_from_this(), purpose]() -> Async<Result> {
    if (self->isClosed_) co_return std::unexpected(TransportError(TransportErrorCase::closed{}));
    if (self->channels_.size() >= maxChannels) {
      co_return std::unexpected(TransportError(TransportErrorCase::tooManyChannels{static_cast<std::int64_t>(maxChannels)}));
    }
    const std::uint64_t sequence = self->nextSequence_++;
    auto channel = self->makeChannel(ChannelIdentifier::make(sequence, purpose, self->isInitiator_));
    co_return Result(std::shared_ptr<Channel>(channel));
  };
  return isolated(std::move(body));
}

std::optional<SendFailure> NetworkLink::refusalOfOversized(const wire::Frame& frame,
                                                           const wire::ProtocolLimits& limits) {
  const auto length = frame.header.payloadLength;
  if (length <= limits.maxPayloadLength) return std::nullopt;
  return failure(TransportErrorCase::frameTooLarge{static_cast<std::int64_t>(length), limits.maxPayloadLength});
}

namespace {

Async<SendResult> refusedSend(SendFailure failure) { co_return std::unexpected(std::move(failure)); }

}  // namespace

// A send touches none of the link's own state but the closed flag: it goes straight to the scheduler,
// which orders the frames, with no turn through the link's strand and back.
Async<SendResult> NetworkLink::sendFrame(wire::Frame frame, std::uint64_t channelID, ChannelPurpose purpose) {
  if (isClosed_.load()) return refusedSend(failure(TransportErrorCase::channelClosed{}));
  if (auto refused = refusalOfOversized(frame, limits_)) return refusedSend(std::move(*refused));
  return sendThrough(scheduler_, std::move(frame), channelID, purpose);
}

Async<SendResult> NetworkLink::sendThrough(std::shared_ptr<SendScheduler> scheduler, wire::Frame frame,
                                           std::uint64_t channelID, ChannelPurpose purpose) {
  SendResult result = co_await scheduler->send(std::move(frame), channelID, purpose);
  co_return result;
}

Async<std::vector<SendResult>> NetworkLink::sendFrames(std::vector<wire::Frame> frames,
                                                       std::uint64_t channelID, ChannelPurpose purpose) {
  return sendAllThrough(isClosed_.load() ? nullptr : scheduler_, limits_, std::move(frames), channelID, purpose);
}

Async<std::vector<SendResult>> NetworkLink::sendAllThrough(std::shared_ptr<SendScheduler> scheduler,
                                                           wire::ProtocolLimits limits,
                                                           std::vector<wire::Frame> frames, std::uint64_t channelID,
                                                           ChannelPurpose purpose) {
  using Results = std::vector<SendResult>;
  if (!scheduler)
    co_return Results(frames.size(), SendResult(std::unexpect, failure(TransportErrorCase::channelClosed{})));
  // A frame over the limit fails alone; the others keep their order.
  Results results(frames.size());
  std::vector<std::size_t> positions;
  std::vector<wire::Frame> passing;
  for (std::size_t index = 0; index < frames.size(); ++index) {
    if (auto refused = refusalOfOversized(frames[index], limits)) {
      results[index] = std::unexpected(std::move(*refused));
      continue;
    }
    positions.push_back(index);
    passing.push_back(std::move(frames[index]));
  }
  auto sent = co_await scheduler->sendAll(std::move(passing), channelID, purpose);
  for (std::size_t index = 0; index < positions.size(); ++index) results[positions[index]] = std::move(sent[index]);
  co_return results;
}

void NetworkLink::runReceiveLoop() {
  std::weak_ptr<NetworkLink> weak = shared_from_this();
  auto connection = connection_;
  auto budget = budget_;
  // The loop runs on the link's strand: what it reads is handed to the channels where it arrives,
  // with no hop to the strand and back for every read.
  auto loop = [weak, connection, budget](concurrency::CancelToken token) -> Async<void> {
    while (!token.stop_requested()) {
      co_await budget->room();
      auto received = co_await connection->receive(65536);
      auto link = weak.lock();
      if (!link) co_return;
      if (link->isClosed_) co_return;
      if (!received) {
        link->handleLoss("чтение отказало: " + received.error().description());
        co_return;
      }
      if (received->empty()) {
        link->handleLoss("собеседник закрыл поток");
        co_return;
      }
      link->inbound_.append(received->span());
      link->drainInbound();
      if (link->isClosed_) co_return;
    }
  };
  receiveTask_ = concurrency::spawn(strand(), std::move(loop));
}

void NetworkLink::drainInbound() {
  for (;;) {
    auto next = inbound_.next();
    if (!next) {
      handleLoss("кадр не разобран: " + qv::describe(wire::errorInfo(next.error())));
      return;
    }
    if (!*next) return;
    deliver(std::move((*next)->frame), (*next)->channelID);
    if (isClosed_) return;
  }
}

void NetworkLink::deliver(wire::Frame frame, std::uint64_t channelID) {
  auto found = channels_.find(channelID);
  if (found != channels_.end()) {
    if (!found->second->isClosed()) found->second->deliver(std::move(frame));
    return;
  }
  if (channels_.size() >= maxChannels) {
    handleLoss("слишком много каналов: " + std::to_string(maxChannels));
    return;
  }
  auto channel = makeChannel(channelID);
  if (incomingContinuation_) {
    incomingContinuation_->yield(channel);
  } else {
    pendingIncoming_.push_back(channel);
  }
  channel->deliver(std::move(frame));
}

void NetworkLink::watchTransition() {
  if (transitionTask_) transitionTask_->cancel();
  std::weak_ptr<NetworkLink> weak = shared_from_this();
  auto transition = transition_;
  auto watch = [weak, transition](concurrency::CancelToken token) -> Async<void> {
    auto states = co_await transition->states();
    for (;;) {
      auto state = co_await states.next(token);
      if (!state || token.stop_requested()) co_return;
      if (*state == PathTransitionBuffer::State::lost) {
        if (auto link = weak.lock()) link->enqueue([link] { link->handleLoss("путь не вернулся за отпущенное время"); });
        co_return;
      }
    }
  };
  transitionTask_ = concurrency::spawn(generalExecutor(), std::move(watch));
}

void NetworkLink::publishPath() {
  domain::NetworkPath path = establishedPath_;
  if (path == domain::NetworkPath::direct) {
    if (localNetwork_ && localNetwork_(*connection_)) path = domain::NetworkPath::localNetwork;
  }
  if (pathContinuation_) pathContinuation_->yield(path);
}

Async<LinkRoute> NetworkLink::route() {
  LinkRoute route;
  route.carrier = connection_->carrier() == LinkConnection::Carrier::stream ? LinkRoute::Carrier::stream
                                                                             : LinkRoute::Carrier::datagrams;
  if (auto remote = connection_->remoteAddress()) {
    if (remote->address.size() == 4 || isV4Mapped(remote->address)) {
      route.family = AddressFamily::ipv4;
    } else if (remote->address.size() == 16) {
      route.family = AddressFamily::ipv6;
    }
  }
  co_return route;
}

Async<std::optional<std::string>> NetworkLink::lossReason() {
  auto body = [self = shared_from_this()]() -> Async<std::optional<std::string>> { co_return self->recordedLoss_; };
  return isolated(std::move(body));
}

Async<void> NetworkLink::close() {
  auto body = [self = shared_from_this()]() -> Async<void> {
    self->closeOnStrand(true);
    co_return;
  };
  return isolated(std::move(body));
}

void NetworkLink::handleLoss(std::string reason) {
  if (isClosed_) return;
  transportLog().notice("the link is lost: %{public}s", {platform::publicValue(reason)});
  recordedLoss_ = std::move(reason);
  closeOnStrand(false);
}

void NetworkLink::closeOnStrand(bool byApplication) {
  if (isClosed_) return;
  isClosed_ = true;
  if (byApplication) transportLog().notice("the link was closed by the application layer");
  if (transitionTask_) transitionTask_->cancel();
  transitionTask_.reset();
  if (receiveTask_) receiveTask_->cancel();
  auto scheduler = scheduler_;
  auto closing = [scheduler]() -> Async<void> { co_await scheduler->close(); };
  asio::co_spawn(generalExecutor(), std::move(closing), asio::detached);
  for (auto& [id, channel] : channels_) channel->endWithLinkClosed();
  channels_.clear();
  if (incomingContinuation_) incomingContinuation_->finish();
  incomingContinuation_.reset();
  pendingIncoming_.clear();
  if (pathContinuation_) pathContinuation_->finish();
  budget_->close();
  connection_->cancel();
}

}  // namespace qv::transport
