// The client's presence loop, registering again after half of each granted lifetime, and the speculative
// relay reservation made on a fresh session while the device may still need one.
#include <asio/this_coro.hpp>

#include <algorithm>

#include "RendezvousClient/RendezvousClient.h"
#include "TransportKit/SuspendClock.h"

namespace qv::rendezvous {

using concurrency::Async;

// A reservation asked for on one session; the task fills `reservation` before it ends.
struct RendezvousClient::Speculative {
  std::weak_ptr<RendezvousSession> session;
  std::chrono::nanoseconds requestedAt{0};
  concurrency::TaskHandle answer;
  std::optional<RelayReservation> reservation;
};

namespace {

constexpr std::chrono::seconds unconfiguredWait{60};
constexpr std::chrono::seconds retryWait{5};
constexpr std::chrono::milliseconds shortestWait{1000};

}  // namespace

std::chrono::nanoseconds RendezvousClient::clockNow() const {
  return timing_.now ? timing_.now() : transport::bootClockNow();
}

Async<void> RendezvousClient::startPresence(CandidateProvider candidates) {
  return onStrand(&RendezvousClient::replacePresence, std::move(candidates));
}

Async<void> RendezvousClient::stopPresence() {
  return onStrand(&RendezvousClient::endPresence);
}

void RendezvousClient::replacePresence(CandidateProvider candidates) {
  endPresence();
  Pause pause = timing_.pause ? timing_.pause : Pause(&transport::sleepCountingSuspend);
  auto loop = [weak = weak_from_this(), candidates = std::move(candidates),
               pause = std::move(pause)](concurrency::CancelToken token) -> Async<void> {
    co_await presenceLoop(weak, candidates, pause, token);
  };
  presence_ = concurrency::spawn(generalExecutor(), std::move(loop));
}

void RendezvousClient::endPresence() {
  if (presence_) presence_->cancel();
  presence_.reset();
}

Async<void> RendezvousClient::presenceLoop(std::weak_ptr<RendezvousClient> weak, CandidateProvider candidates,
                                           Pause pause, concurrency::CancelToken token) {
  while (!token.stop_requested()) {
    auto self = weak.lock();
    if (!self) co_return;
    auto current = co_await candidates();
    const auto wait = co_await self->onStrand(&RendezvousClient::presenceCycle, std::move(current), token);
    if (token.stop_requested()) co_return;
    if (!co_await pause(wait, token)) co_return;
  }
}

Async<std::chrono::nanoseconds> RendezvousClient::presenceCycle(std::vector<SignalingCandidate> candidates,
                                                                concurrency::CancelToken token) {
  if (endpoints_.isEmpty()) co_return unconfiguredWait;
  const auto granted = co_await registerNow(std::move(candidates));
  if (granted) {
    const auto half = std::chrono::duration_cast<std::chrono::seconds>(*granted).count() *
                      std::chrono::milliseconds(500);
    co_return std::max<std::chrono::nanoseconds>(half, shortestWait);
  }
  if (token.stop_requested()) co_return std::chrono::nanoseconds::zero();
  co_await dropSession();
  co_return retryWait;
}

Async<void> RendezvousClient::setRelayPrefetch(std::optional<PrefetchPredicate> predicate) {
  return onStrand(&RendezvousClient::changePrefetch, std::move(predicate));
}

void RendezvousClient::changePrefetch(std::optional<PrefetchPredicate> predicate) {
  relayPrefetch_ = std::move(predicate);
  if (!relayPrefetch_) speculative_.reset();
}

void RendezvousClient::beginSpeculativeReserve(const std::shared_ptr<RendezvousSession>& session,
                                               const std::vector<SignalingServerRole>& roles) {
  speculative_.reset();
  if (!relayPrefetch_ || std::find(roles.begin(), roles.end(), SignalingServerRole::relay) == roles.end())
    return;
  auto speculative = std::make_shared<Speculative>();
  speculative->session = session;
  speculative->requestedAt = clockNow();
  // The task talks to this session only, never to a later one, and fills in the answer before it ends.
  auto reserving = [predicate = *relayPrefetch_, session, into = speculative](concurrency::CancelToken) -> Async<void> {
    if (!co_await predicate()) co_return;
    auto reserved = co_await session->reserveRelay();
    if (reserved) into->reservation = std::move(*reserved);
  };
  speculative->answer = concurrency::spawn(generalExecutor(), std::move(reserving));
  speculative_ = std::move(speculative);
}

Async<std::optional<RelayReservation>> RendezvousClient::takeSpeculativeReserve() {
  // Used at most once, whether or not it turns out usable.
  auto taken = std::exchange(speculative_, nullptr);
  if (!taken) co_return std::nullopt;
  co_await taken->answer.join();
  if (!taken->reservation) co_return std::nullopt;
  if (clockNow() - taken->requestedAt >= timing_.speculativeShelfLife) co_return std::nullopt;
  auto held = session_;
  if (!held || held != taken->session.lock()) co_return std::nullopt;
  if (!co_await held->isOpen()) co_return std::nullopt;
  co_return std::move(taken->reservation);
}

}  // namespace qv::rendezvous
