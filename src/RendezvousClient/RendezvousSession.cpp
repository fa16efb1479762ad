// The session's requests, reader, frame dispatch, greeting, proof and shutdown. State is touched on the
// strand only; the reader and the request timers run outside it and enter it for each step.
#include "RendezvousClient/RendezvousSession.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "Concurrency/Sleep.h"

namespace qv::rendezvous {

using concurrency::Async;
namespace error = rendezvous_error;

std::shared_ptr<RendezvousSession> RendezvousSession::make(const concurrency::Executor& executor,
                                                           std::shared_ptr<SignalingChannel> channel,
                                                           domain::DeviceID device,
                                                           std::shared_ptr<security::DeviceIdentity> identity,
                                                           std::chrono::nanoseconds requestTimeout) {
  return concurrency::makeActor<RendezvousSession>(executor, std::move(channel), std::move(device),
                                                   std::move(identity), requestTimeout);
}

RendezvousSession::RendezvousSession(concurrency::Badge<RendezvousSession>,
                                     const concurrency::Executor& executor,
                                     std::shared_ptr<SignalingChannel> channel, domain::DeviceID device,
                                     std::shared_ptr<security::DeviceIdentity> identity,
                                     std::chrono::nanoseconds requestTimeout)
    : Actor(executor),
      channel_(std::move(channel)),
      device_(std::move(device)),
      identity_(std::move(identity)),
      requestTimeout_(requestTimeout) {
  auto [stream, continuation] = concurrency::AsyncStream<IncomingSignal>::makeStream();
  signals_.emplace(std::move(stream));
  signalContinuation_.emplace(std::move(continuation));
}

std::uint32_t RendezvousSession::followingTransaction(std::uint32_t transaction) {
  const std::uint32_t next = transaction + 1;
  return next == 0 ? 1 : next;
}

Async<bool> RendezvousSession::isOpen() {
  return onStrand(&RendezvousSession::open);
}

Async<RendezvousResult<SignalingHello>> RendezvousSession::hello() {
  return onStrand(&RendezvousSession::greet);
}

Async<void> RendezvousSession::close() {
  return onStrand(&RendezvousSession::shutDown);
}

// Requests.

Async<RendezvousSession::Answer> RendezvousSession::request(SignalingOperation operation, qv::Bytes payload) {
  if (isClosed_) co_return std::unexpected(error::Closed{});
  const std::uint32_t transaction = nextTransaction_;
  nextTransaction_ = followingTransaction(nextTransaction_);
  const auto executor = co_await asio::this_coro::executor;
  SignalingFrame frame{1, operation, false, transaction, std::move(payload)};
  auto park = [this, transaction, &frame](concurrency::Waiter<Answer> waiter) {
    pending_.emplace(transaction, std::move(waiter));
    sendRequestFrame(std::move(frame));
    startTimer(transaction);
  };
  co_return co_await concurrency::suspend<Answer>(executor, std::move(park));
}

template <class Result, class Body>
Async<RendezvousResult<Result>> RendezvousSession::requestDecoded(SignalingOperation operation,
                                                                  const Body& body) {
  auto self = shared_from_this();
  auto payload = coder_.encode(body);
  auto asking = [self, operation, payload = std::move(payload)]() mutable -> Async<Answer> {
    co_return co_await self->request(operation, std::move(payload));
  };
  const auto answer = co_await isolated(std::move(asking));
  if (!answer) co_return std::unexpected(answer.error());
  auto decoded = coder_.decode<Result>(answer->payload);
  if (!decoded) co_return std::unexpected(error::MalformedResponse{});
  co_return std::move(*decoded);
}

void RendezvousSession::sendRequestFrame(SignalingFrame frame) {
  auto sending = [self = shared_from_this(), transaction = frame.transaction,
                  bytes = frame.encoded()]() mutable -> Async<void> {
    const auto sent = co_await self->channel_->send(std::move(bytes));
    if (!sent) self->resumeWaiting(transaction, std::unexpected(error::Network{sent.error()}));
  };
  asio::co_spawn(strand(), std::move(sending), asio::detached);
}

void RendezvousSession::startTimer(std::uint32_t transaction) {
  auto timing = [weak = weak_from_this(), transaction, span = requestTimeout_]() -> Async<void> {
    const concurrency::CancelToken never;
    co_await concurrency::sleepFor(span, never);
    auto self = weak.lock();
    if (!self) co_return;
    auto check = [self, transaction]() -> Async<void> {
      if (!self->isClosed_ && self->pending_.contains(transaction)) co_await self->shutDown();
    };
    co_await asio::co_spawn(self->strand(), std::move(check), asio::use_awaitable);
  };
  asio::co_spawn(generalExecutor(), std::move(timing), asio::detached);
}

void RendezvousSession::resumeWaiting(std::uint32_t transaction, Answer answer) {
  auto found = pending_.find(transaction);
  if (found == pending_.end()) return;
  auto waiter = std::move(found->second);
  pending_.erase(found);
  waiter.resume(std::move(answer));
}

void RendezvousSession::failPending(const RendezvousError& failure) {
  auto waiting = std::exchange(pending_, {});
  for (auto& [transaction, waiter] : waiting) waiter.resume(Answer(std::unexpected(failure)));
}

// Reading.

void RendezvousSession::startReader() {
  if (reader_) return;
  auto reading = [weak = weak_from_this()](concurrency::CancelToken token) -> Async<void> {
    co_await readChannel(weak, std::move(token));
  };
  reader_ = concurrency::spawn(generalExecutor(), std::move(reading));
}

Async<void> RendezvousSession::readChannel(std::weak_ptr<RendezvousSession> weak,
                                           concurrency::CancelToken token) {
  auto self = weak.lock();
  if (!self) co_return;
  while (auto chunk = co_await self->channel_->inbound().next(token)) {
    auto ingesting = [self, chunk = std::move(*chunk)]() mutable -> Async<void> {
      self->ingest(std::move(chunk));
      co_return;
    };
    co_await asio::co_spawn(self->strand(), std::move(ingesting), asio::use_awaitable);
  }
  co_await self->close();
}

void RendezvousSession::ingest(qv::Bytes chunk) {
  buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
  while (true) {
    const auto decoded = SignalingFrame::decode(buffer_, limits_.maxFrame);
    if (!decoded) {
      closeLater();
      return;
    }
    if (!*decoded) return;
    auto frame = std::move((*decoded)->frame);
    buffer_.erase(buffer_.begin(), buffer_.begin() + (*decoded)->consumed);
    handle(std::move(frame));
  }
}

void RendezvousSession::closeLater() {
  auto closing = [self = shared_from_this()]() -> Async<void> { co_await self->shutDown(); };
  asio::co_spawn(strand(), std::move(closing), asio::detached);
}

void RendezvousSession::handle(SignalingFrame frame) {
  switch (frame.operation) {
    case SignalingOperation::error: {
      auto decoded = coder_.decode<SignalingServerError>(frame.payload);
      const RendezvousError failure =
          error::Server{decoded ? std::move(*decoded) : SignalingServerError{"unknown", std::nullopt}};
      if (frame.transaction == 0)
        failPending(failure);
      else
        resumeWaiting(frame.transaction, std::unexpected(failure));
      return;
    }
    case SignalingOperation::ping: {
      const SignalingFrame pong{1, SignalingOperation::pong, true, frame.transaction,
                                qv::Bytes::fromText("{}")};
      auto answering = [self = shared_from_this(), bytes = pong.encoded()]() mutable -> Async<void> {
        co_await self->channel_->send(std::move(bytes));
      };
      asio::co_spawn(strand(), std::move(answering), asio::detached);
      return;
    }
    case SignalingOperation::deliver: {
      auto delivery = coder_.decode<SignalDelivery>(frame.payload);
      if (delivery)
        signalContinuation_->yield(
            IncomingSignal{domain::DeviceID{std::move(delivery->from)}, std::move(delivery->body)});
      return;
    }
    default:
      resumeWaiting(frame.transaction, std::move(frame));
  }
}

Async<void> RendezvousSession::shutDown() {
  if (isClosed_) co_return;
  isClosed_ = true;
  if (reader_) reader_->cancel();
  signalContinuation_->finish();
  channel_->close();
  failPending(error::Closed{});
}

// Greeting and proof.

Async<RendezvousResult<SignalingHello>> RendezvousSession::greet() {
  startReader();
  const HelloRequest greeting{SignalingVersion::current, device_.rawValue};
  auto payload = coder_.encode(greeting);
  const auto answer = co_await request(SignalingOperation::hello, std::move(payload));
  if (!answer) co_return std::unexpected(answer.error());
  auto hello = coder_.decode<SignalingHello>(answer->payload);
  if (!hello) co_return std::unexpected(error::MalformedResponse{});
  if (!hello->version.isCompatible()) {
    co_await shutDown();
    co_return std::unexpected(error::IncompatibleVersion{hello->version});
  }
  limits_ = hello->limits;
  limits_.maxFrame = std::min(limits_.maxFrame, largestFrame);
  if (hello->challenge && identity_) {
    const auto proved = co_await prove(*hello->challenge);
    if (!proved) co_return std::unexpected(proved.error());
  }
  co_return std::move(*hello);
}

Async<RendezvousResult<void>> RendezvousSession::prove(qv::Bytes challenge) {
  const auto pair = identity_->keyPair();
  if (!pair) co_return std::unexpected(error::DeviceKey{pair.error()});
  const auto input = ProveRequest::signingInput(challenge, device_.rawValue);
  auto signature = (*pair)->sign(input.span());
  if (!signature) co_return std::unexpected(error::DeviceKey{signature.error()});
  const ProveRequest body{(*pair)->signingPublicKey(), std::move(*signature)};
  const auto answer = co_await request(SignalingOperation::prove, coder_.encode(body));
  if (!answer) {
    co_await shutDown();
    co_return std::unexpected(answer.error());
  }
  co_return RendezvousResult<void>{};
}

// The other requests.

Async<RendezvousResult<std::chrono::milliseconds>> RendezvousSession::registerPresence(
    std::vector<SignalingCandidate> candidates, std::optional<std::chrono::nanoseconds> ttl, bool asleep) {
  RegisterRequest body{std::move(candidates), std::nullopt, std::nullopt};
  if (ttl) body.ttl = std::chrono::duration_cast<std::chrono::seconds>(*ttl).count() * 1000;
  if (asleep) body.asleep = true;
  const auto result = co_await requestDecoded<RegisterResult>(SignalingOperation::registration, body);
  if (!result) co_return std::unexpected(result.error());
  co_return std::chrono::milliseconds(result->ttl);
}

Async<RendezvousResult<std::optional<RendezvousPresence>>> RendezvousSession::lookup(
    domain::DeviceID device) {
  const LookupRequest body{device.rawValue};
  const auto result = co_await requestDecoded<LookupResult>(SignalingOperation::lookup, body);
  if (!result) co_return std::unexpected(result.error());
  const std::chrono::milliseconds age(result->age.value_or(0));
  std::optional<RendezvousPresence> presence;
  if (result->asleep.value_or(false))
    presence = RendezvousPresence{{}, age, true};
  else if (result->present)
    presence = RendezvousPresence{result->candidates.value_or(std::vector<SignalingCandidate>{}), age, false};
  co_return presence;
}

Async<RendezvousResult<bool>> RendezvousSession::signal(domain::DeviceID to, qv::Bytes body) {
  const SignalRequest request{to.rawValue, std::move(body)};
  const auto result = co_await requestDecoded<SignalResult>(SignalingOperation::signal, request);
  if (!result) co_return std::unexpected(result.error());
  co_return result->delivered;
}

Async<RendezvousResult<bool>> RendezvousSession::push(PushRequest request) {
  const auto result = co_await requestDecoded<PushResult>(SignalingOperation::push, request);
  if (!result) co_return std::unexpected(result.error());
  co_return result->accepted;
}

Async<RendezvousResult<RelayReservation>> RendezvousSession::reserveRelay() {
  const RelayReserveRequest body;
  co_return co_await requestDecoded<RelayReservation>(SignalingOperation::relayReserve, body);
}

Async<RendezvousResult<void>> RendezvousSession::ping() {
  auto self = shared_from_this();
  auto asking = [self]() -> Async<Answer> {
    co_return co_await self->request(SignalingOperation::ping, qv::Bytes::fromText("{}"));
  };
  const auto answer = co_await isolated(std::move(asking));
  if (!answer) co_return std::unexpected(answer.error());
  co_return RendezvousResult<void>{};
}

}  // namespace qv::rendezvous
