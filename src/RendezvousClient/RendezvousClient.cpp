// Connecting a client: entry points in order, a hello bounded by its time-out, one attempt shared by
// every caller, what the hello taught kept, and the pump from the session's signals to the client's.
#include "RendezvousClient/RendezvousClient.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <algorithm>

#include "Concurrency/Sleep.h"

namespace qv::rendezvous {

using concurrency::Async;
namespace error = rendezvous_error;

// The connection attempt under way and the callers that joined it.
struct RendezvousClient::Attempt {
  std::vector<concurrency::Waiter<SessionResult>> joined;
};

std::shared_ptr<RendezvousClient> RendezvousClient::make(const concurrency::Executor& executor,
                                                         domain::DeviceID device,
                                                         std::shared_ptr<security::DeviceIdentity> identity,
                                                         domain::RendezvousEndpoints endpoints,
                                                         std::shared_ptr<SignalingTransport> transport,
                                                         Timing timing) {
  return concurrency::makeActor<RendezvousClient>(executor, std::move(device), std::move(identity),
                                                  std::move(endpoints), std::move(transport), timing);
}

RendezvousClient::RendezvousClient(concurrency::Badge<RendezvousClient>,
                                   const concurrency::Executor& executor, domain::DeviceID device,
                                   std::shared_ptr<security::DeviceIdentity> identity,
                                   domain::RendezvousEndpoints endpoints,
                                   std::shared_ptr<SignalingTransport> transport, Timing timing)
    : Actor(executor),
      device_(std::move(device)),
      identity_(std::move(identity)),
      transport_(std::move(transport)),
      endpoints_(std::move(endpoints)),
      timing_(timing) {
  auto [stream, continuation] = concurrency::AsyncStream<IncomingSignal>::makeStream();
  inbound_.emplace(std::move(stream));
  inboundContinuation_.emplace(std::move(continuation));
}

RendezvousClient::~RendezvousClient() {
  if (pump_) pump_->cancel();
  inboundContinuation_->finish();
  // A session's reader keeps it alive until it closes: a client that goes away takes its connection along.
  if (session_) {
    auto closing = [session = std::move(session_)]() -> Async<void> { co_await session->close(); };
    asio::co_spawn(generalExecutor(), std::move(closing), asio::detached);
  }
}

Async<void> RendezvousClient::update(domain::RendezvousEndpoints endpoints) {
  return onStrand(&RendezvousClient::replaceEndpoints, std::move(endpoints));
}

Async<void> RendezvousClient::replaceEndpoints(domain::RendezvousEndpoints endpoints) {
  if (endpoints == endpoints_) co_return;
  endpoints_ = std::move(endpoints);
  co_await dropSession();
}

Async<bool> RendezvousClient::isUnconfigured() {
  auto reading = [self = shared_from_this()]() -> Async<bool> { co_return self->endpoints_.isEmpty(); };
  return isolated(std::move(reading));
}

Async<std::optional<domain::RendezvousEndpoint>> RendezvousClient::current() {
  auto reading = [self = shared_from_this()]() -> Async<std::optional<domain::RendezvousEndpoint>> {
    co_return self->current_;
  };
  return isolated(std::move(reading));
}

Async<std::optional<domain::RendezvousEntryPoint>> RendezvousClient::currentEntryPoint() {
  auto reading = [self = shared_from_this()]() -> Async<std::optional<domain::RendezvousEntryPoint>> {
    co_return self->currentEntryPoint_;
  };
  return isolated(std::move(reading));
}

Async<std::optional<NodeBuild>> RendezvousClient::reportedBuild(domain::RendezvousEndpoint endpoint) {
  auto reading = [self = shared_from_this(),
                  key = EndpointKey{endpoint.host, endpoint.port}]() -> Async<std::optional<NodeBuild>> {
    const auto found = self->reportedBuilds_.find(key);
    co_return found == self->reportedBuilds_.end() ? std::nullopt : std::optional<NodeBuild>(found->second);
  };
  return isolated(std::move(reading));
}

Async<std::vector<SignalingReflectEndpoint>> RendezvousClient::reflectionEndpoints() {
  return onStrand(&RendezvousClient::reflection);
}

Async<std::vector<SignalingReflectEndpoint>> RendezvousClient::reflection() {
  if (!session_) co_await obtainSession();
  co_return reflect_;
}

Async<RendezvousClient::SessionResult> RendezvousClient::connectedSession() {
  return onStrand(&RendezvousClient::obtainSession);
}

Async<void> RendezvousClient::disconnect() {
  return onStrand(&RendezvousClient::dropSession);
}

Async<RendezvousClient::SessionResult> RendezvousClient::obtainSession() {
  if (session_) {
    auto held = session_;
    if (co_await held->isOpen()) co_return held;
  }
  if (connecting_) {
    const auto executor = co_await asio::this_coro::executor;
    auto attempt = connecting_;
    auto join = [attempt](concurrency::Waiter<SessionResult> waiter) {
      attempt->joined.push_back(std::move(waiter));
    };
    co_return co_await concurrency::suspend<SessionResult>(executor, std::move(join));
  }
  auto attempt = std::make_shared<Attempt>();
  connecting_ = attempt;
  auto result = co_await establish();
  if (connecting_ == attempt) connecting_.reset();
  for (auto& waiter : attempt->joined) waiter.resume(SessionResult(result));
  co_return result;
}

Async<RendezvousClient::SessionResult> RendezvousClient::establish() {
  session_.reset();
  current_.reset();
  currentEntryPoint_.reset();
  if (endpoints_.isEmpty()) co_return std::unexpected(error::NotConfigured{});
  std::vector<EndpointFailure> failures;
  const auto serving = endpoints_.endpoints(domain::RendezvousRole::signaling);
  for (const auto& endpoint : serving) {
    for (const auto& entryPoint : entryPoints(endpoint)) {
      auto channel = co_await transport_->channel(endpoint, entryPoint);
      if (!channel) {
        const RendezvousError reason = channel.error().kind == SignalingChannelFailure::Kind::closed
                                           ? RendezvousError(error::Closed{})
                                           : RendezvousError(error::Network{channel.error()});
        failures.push_back(EndpointFailure{endpoint, entryPoint, reason});
        continue;
      }
      auto session = RendezvousSession::make(generalExecutor(), std::move(*channel), device_, identity_,
                                             timing_.requestTimeout);
      auto hello = co_await helloWithTimeout(session);
      if (!hello) {
        failures.push_back(EndpointFailure{endpoint, entryPoint, hello.error()});
        // An abandoned session would keep its connection open until the node closed it.
        co_await session->close();
        continue;
      }
      install(session, endpoint, entryPoint, std::move(*hello));
      co_return session;
    }
  }
  co_return std::unexpected(error::Unreachable{std::move(failures)});
}

Async<RendezvousResult<SignalingHello>> RendezvousClient::helloWithTimeout(
    std::shared_ptr<RendezvousSession> session) {
  auto timing = [session, span = timing_.helloTimeout](concurrency::CancelToken token) -> Async<void> {
    if (co_await concurrency::sleepFor(span, token)) co_await session->close();
  };
  const auto timer = concurrency::spawn(generalExecutor(), std::move(timing));
  auto hello = co_await session->hello();
  timer.cancel();
  co_return hello;
}

void RendezvousClient::install(std::shared_ptr<RendezvousSession> session,
                               const domain::RendezvousEndpoint& endpoint,
                               const domain::RendezvousEntryPoint& entryPoint, SignalingHello hello) {
  session_ = session;
  current_ = endpoint;
  currentEntryPoint_ = entryPoint;
  reflect_ = std::move(hello.reflect);
  learnEntryPoints(hello.entryPoints, endpoint);
  reportedBuilds_[EndpointKey{endpoint.host, endpoint.port}] = NodeBuild{std::move(hello.node)};
  startPump(std::move(session));
}

std::vector<domain::RendezvousEntryPoint> RendezvousClient::entryPoints(
    const domain::RendezvousEndpoint& endpoint) const {
  auto points = endpoint.entryPoints();
  const auto own = points.size();
  const auto learned = learnedEntryPoints_.find(EndpointKey{endpoint.host, endpoint.port});
  if (learned == learnedEntryPoints_.end()) return points;
  for (const auto& point : learned->second)
    if (std::find(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(own), point) ==
        points.begin() + static_cast<std::ptrdiff_t>(own))
      points.push_back(point);
  return points;
}

void RendezvousClient::learnEntryPoints(const std::vector<SignalingEntryPoint>& advertised,
                                        const domain::RendezvousEndpoint& endpoint) {
  const auto own = endpoint.entryPoints();
  std::vector<domain::RendezvousEntryPoint> kept;
  for (const auto& entry : advertised) {
    if (entry.transport != "tcp") continue;
    const domain::RendezvousEntryPoint point{entry.address, entry.port};
    if (std::find(own.begin(), own.end(), point) == own.end()) kept.push_back(point);
  }
  const EndpointKey key{endpoint.host, endpoint.port};
  if (kept.empty())
    learnedEntryPoints_.erase(key);
  else
    learnedEntryPoints_[key] = std::move(kept);
}

void RendezvousClient::startPump(std::shared_ptr<RendezvousSession> session) {
  if (pump_) pump_->cancel();
  auto pumping = [session = std::move(session),
                  into = *inboundContinuation_](concurrency::CancelToken token) -> Async<void> {
    while (auto signal = co_await session->signals().next(token)) into.yield(std::move(*signal));
  };
  pump_ = concurrency::spawn(generalExecutor(), std::move(pumping));
}

Async<void> RendezvousClient::dropSession() {
  if (pump_) pump_->cancel();
  pump_.reset();
  auto dropped = std::exchange(session_, nullptr);
  current_.reset();
  currentEntryPoint_.reset();
  reflect_.clear();
  if (dropped) co_await dropped->close();
}

}  // namespace qv::rendezvous

namespace qv::rendezvous {

namespace {

// A closed session, or the network or the device key failing beneath the protocol, earns one more try on
// a fresh connection; what the node itself answered stands.
bool worthRepeating(const RendezvousError& error) {
  return std::holds_alternative<error::Closed>(error) || isFromBeneath(error);
}

}  // namespace

template <class T>
Async<RendezvousResult<T>> RendezvousClient::retryingOnce(Attempt_<T> attempt) {
  auto session = co_await obtainSession();
  if (!session) co_return std::unexpected(session.error());
  auto first = co_await attempt(*session);
  if (first || !worthRepeating(first.error())) co_return first;
  co_await dropSession();
  session = co_await obtainSession();
  if (!session) co_return std::unexpected(session.error());
  co_return co_await attempt(*session);
}

Async<RendezvousResult<std::chrono::milliseconds>> RendezvousClient::registerPresence(
    std::vector<SignalingCandidate> candidates) {
  return onStrand(&RendezvousClient::registerNow, std::move(candidates));
}

Async<RendezvousResult<std::chrono::milliseconds>> RendezvousClient::registerNow(
    std::vector<SignalingCandidate> candidates) {
  const bool asleep = isAsleep_;
  if (asleep) candidates.clear();
  Attempt_<std::chrono::milliseconds> attempt =
      [candidates = std::move(candidates), asleep](std::shared_ptr<RendezvousSession> session) {
        return session->registerPresence(candidates, std::nullopt, asleep);
      };
  co_return co_await retryingOnce(std::move(attempt));
}

Async<bool> RendezvousClient::setAsleep(bool asleep) {
  return onStrand(&RendezvousClient::changeAsleep, asleep);
}

Async<bool> RendezvousClient::changeAsleep(bool asleep) {
  isAsleep_ = asleep;
  if (!asleep || endpoints_.isEmpty()) co_return false;
  co_return (co_await registerNow({})).has_value();
}

Async<RendezvousResult<std::optional<RendezvousPresence>>> RendezvousClient::lookup(domain::DeviceID device) {
  return onStrand(&RendezvousClient::lookUp, std::move(device));
}

Async<RendezvousResult<std::optional<RendezvousPresence>>> RendezvousClient::lookUp(domain::DeviceID device) {
  Attempt_<std::optional<RendezvousPresence>> attempt = [device](std::shared_ptr<RendezvousSession> session) {
    return session->lookup(device);
  };
  co_return co_await retryingOnce(std::move(attempt));
}

Async<RendezvousResult<bool>> RendezvousClient::signal(domain::DeviceID to, qv::Bytes body) {
  return onStrand(&RendezvousClient::sendSignal, std::move(to), std::move(body));
}

Async<RendezvousResult<bool>> RendezvousClient::sendSignal(domain::DeviceID to, qv::Bytes body) {
  Attempt_<bool> attempt = [to, body](std::shared_ptr<RendezvousSession> session) {
    return session->signal(to, body);
  };
  co_return co_await retryingOnce(std::move(attempt));
}

Async<bool> RendezvousClient::forwardPush(PushRequest push) {
  return onStrand(&RendezvousClient::pushOnce, std::move(push));
}

Async<bool> RendezvousClient::pushOnce(PushRequest push) {
  Attempt_<bool> attempt = [push](std::shared_ptr<RendezvousSession> session) { return session->push(push); };
  const auto accepted = co_await retryingOnce(std::move(attempt));
  co_return accepted && *accepted;
}

}  // namespace qv::rendezvous
