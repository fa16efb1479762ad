// The pairing stages, both confirmations in either order, and the two time-outs.
#include "AgentCore/PairingService.h"

#include "Concurrency/Sleep.h"
#include "Concurrency/TaskHandle.h"

namespace qv::agent {

using concurrency::Async;
using security::PairingSide;
using wire::PairingFailure;

wire::PairingFailure pairingFailure(security::PairingError error) {
  using security::PairingError;
  switch (error) {
    case PairingError::malformedInvitation: return PairingFailure::noPairingInProgress;
    case PairingError::invitationExpired: return PairingFailure::invitationExpired;
    case PairingError::invitationAlreadyUsed: return PairingFailure::invitationAlreadyUsed;
    case PairingError::invalidProof: return PairingFailure::invalidProof;
    case PairingError::fingerprintMismatch: return PairingFailure::fingerprintMismatch;
    case PairingError::rejectedByUser: return PairingFailure::rejectedByUser;
    case PairingError::confirmationTimeout: return PairingFailure::confirmationTimeout;
    case PairingError::noPairingInProgress: return PairingFailure::noPairingInProgress;
  }
  return PairingFailure::noPairingInProgress;
}

std::shared_ptr<PairingService> PairingService::make(const concurrency::Executor& executor,
                                                     std::shared_ptr<security::PairingCoordinator> coordinator,
                                                     std::chrono::steady_clock::duration confirmationTimeout,
                                                     std::shared_ptr<concurrency::BlockingIOExecutor> blocking) {
  return concurrency::makeActor<PairingService>(executor, std::move(coordinator), confirmationTimeout,
                                                std::move(blocking));
}

PairingService::PairingService(concurrency::Badge<PairingService>, const concurrency::Executor& executor,
                               std::shared_ptr<security::PairingCoordinator> coordinator,
                               std::chrono::steady_clock::duration confirmationTimeout,
                               std::shared_ptr<concurrency::BlockingIOExecutor> blocking)
    : Actor(executor),
      coordinator_(std::move(coordinator)),
      confirmationTimeout_(confirmationTimeout),
      blocking_(std::move(blocking)) {}

Async<PairingStage> PairingService::currentStage() { return onStrand(&PairingService::currentStageOnStrand); }
Async<concurrency::AsyncStream<PairingStage>> PairingService::stageUpdates() {
  return onStrand(&PairingService::stageUpdatesOnStrand);
}
Async<std::expected<wire::PairingChallenge, PairingFailure>> PairingService::begin(
    wire::PairingRequest request, std::optional<ConnectionID> connection) {
  return onStrand(&PairingService::beginOnStrand, std::move(request), connection);
}
Async<std::expected<domain::DeviceID, PairingFailure>> PairingService::confirm(qv::Bytes fingerprintDigest,
                                                                               bool confirmed,
                                                                               std::optional<ConnectionID> connection) {
  return onStrand(&PairingService::confirmOnStrand, std::move(fingerprintDigest), confirmed, connection);
}
Async<void> PairingService::confirmOnMac() { return onStrand(&PairingService::confirmOnMacOnStrand); }
Async<void> PairingService::rejectOnMac() { return onStrand(&PairingService::rejectOnMacOnStrand); }
Async<void> PairingService::cancel() { return onStrand(&PairingService::cancelOnStrand); }
Async<void> PairingService::connectionClosed(ConnectionID connection) {
  return onStrand(&PairingService::connectionClosedOnStrand, connection);
}

void PairingService::publish(PairingStage stage) {
  // A failed pairing closes the window: no invitation stays redeemable, so no unknown key gets in.
  if (std::holds_alternative<PairingStageCase::failed>(stage)) coordinator_->withdrawInvitations();
  stage_ = std::move(stage);
  for (const auto& [id, observer] : observers_) observer.yield(stage_);
}

concurrency::AsyncStream<PairingStage> PairingService::stageUpdatesOnStrand() {
  auto [stream, input] = concurrency::AsyncStream<PairingStage>::makeStream();
  const std::uint64_t id = nextObserver_++;
  input.yield(stage_);
  input.onTermination([weak = weak_from_this(), id](concurrency::StreamTermination) {
    if (auto self = weak.lock()) self->enqueueOnStrand(&PairingService::removeObserver, id);
  });
  observers_.emplace(id, std::move(input));
  return std::move(stream);
}

void PairingService::resolveDecision(UserDecision decision) {
  // Taken out first, so whoever resolves it resumes it exactly once.
  auto pending = std::exchange(pendingDecision_, std::nullopt);
  if (pending) pending->resume(decision);
}

Async<void> PairingService::rejectSide(PairingSide side) {
  auto reject = [coordinator = coordinator_, side] { (void)coordinator->reject(side); };
  // The stage that follows a rejection is published whatever the coordinator makes of it.
  co_await blocking_->run(std::move(reject));
}

Async<std::expected<security::PairingState::Value, PairingFailure>> PairingService::confirmSide(
    PairingSide side, security::ChannelFingerprint fingerprint) {
  auto confirm = [coordinator = coordinator_, side, fingerprint = std::move(fingerprint)]()
      -> std::expected<security::PairingState::Value, PairingFailure> {
    auto state = coordinator->confirm(side, fingerprint);
    if (state) return std::move(*state);
    if (const auto* error = std::get_if<security::PairingError>(&state.error()))
      return std::unexpected(pairingFailure(*error));
    return std::unexpected(PairingFailure::noPairingInProgress);
  };
  auto confirmed = co_await blocking_->run(std::move(confirm));
  if (!confirmed) co_return std::unexpected(PairingFailure::noPairingInProgress);
  co_return std::move(*confirmed);
}

void PairingService::armDecisionTimer() {
  // Only the wait it was armed for may time out: an older timer finds a newer serial and does nothing.
  const std::uint64_t serial = ++decisionSerial_;
  auto timer = [weak = weak_from_this(), limit = confirmationTimeout_,
                serial](concurrency::CancelToken) -> Async<void> {
    co_await concurrency::sleepFor(limit, {});
    if (auto self = weak.lock()) self->enqueueOnStrand(&PairingService::decisionTimedOut, serial);
  };
  concurrency::spawn(generalExecutor(), std::move(timer));
}

void PairingService::armWindowTimer(security::ChannelFingerprint fingerprint) {
  auto timer = [weak = weak_from_this(), limit = confirmationTimeout_,
                fingerprint = std::move(fingerprint)](concurrency::CancelToken) -> Async<void> {
    co_await concurrency::sleepFor(limit, {});
    auto self = weak.lock();
    if (!self) co_return;
    co_await self->onStrandExpire(fingerprint);
  };
  concurrency::spawn(generalExecutor(), std::move(timer));
}

Async<std::expected<wire::PairingChallenge, PairingFailure>> PairingService::beginOnStrand(
    wire::PairingRequest request, std::optional<ConnectionID> connection) {
  // Once a device redeemed the invitation, only its connection speaks for the pairing: another one can
  // neither restart nor abort it.
  if (std::holds_alternative<PairingStageCase::awaitingConfirmation>(stage_) && pairingConnection_ &&
      connection != pairingConnection_) {
    co_return std::unexpected(PairingFailure::noPairingInProgress);
  }
  // A kind the agent does not know shows the device as an iPhone.
  const auto kind = qv::fromRaw<security::DeviceKind>(request.device.kind).value_or(security::DeviceKind::iPhone);
  auto redeem = [coordinator = coordinator_, request, kind] {
    return coordinator->receiveClientResponse(request.invitationID.span(), request.proof.span(), request.clientSigningKey,
                                              request.clientAgreementKey, kind, request.device.displayName);
  };
  auto redeemed = co_await blocking_->run(std::move(redeem));
  if (!redeemed || !*redeemed) {
    const auto failure = redeemed ? pairingFailure(redeemed->error()) : PairingFailure::noPairingInProgress;
    publish(PairingStageCase::failed{failure});
    co_return std::unexpected(failure);
  }
  const auto fingerprint = **redeemed;
  ++generation_;
  publish(PairingStageCase::awaitingConfirmation{fingerprint, request.device.displayName, kind, false, false});
  pairingConnection_ = connection;
  confirmedEarly_ = false;
  armWindowTimer(fingerprint);
  co_return wire::PairingChallenge{fingerprint.emoji(), fingerprint.digest};
}

Async<std::expected<domain::DeviceID, PairingFailure>> PairingService::confirmOnStrand(
    qv::Bytes fingerprintDigest, bool confirmed, std::optional<ConnectionID> connection) {
  if (const auto* failed = std::get_if<PairingStageCase::failed>(&stage_)) co_return std::unexpected(failed->failure);
  const auto* waiting = std::get_if<PairingStageCase::awaitingConfirmation>(&stage_);
  if (!waiting) co_return std::unexpected(PairingFailure::noPairingInProgress);
  // Another connection can neither complete nor abort somebody else's pairing.
  if (connection != pairingConnection_ || !pairingConnection_) co_return std::unexpected(PairingFailure::noPairingInProgress);
  // A second confirmation while the first waits for the owner is not a new answer.
  if (pendingDecision_) co_return std::unexpected(PairingFailure::noPairingInProgress);
  const auto shown = *waiting;
  const std::uint64_t generation = generation_;

  if (!confirmed) {
    co_await rejectSide(PairingSide::client);
    publish(PairingStageCase::failed{PairingFailure::rejectedByUser});
    resolveDecision(UserDecision::rejected);
    co_return std::unexpected(PairingFailure::rejectedByUser);
  }
  auto returned = security::ChannelFingerprint::fromDigest(std::move(fingerprintDigest), 7);
  if (!returned) {
    publish(PairingStageCase::failed{PairingFailure::fingerprintMismatch});
    resolveDecision(UserDecision::rejected);
    co_return std::unexpected(PairingFailure::fingerprintMismatch);
  }
  auto clientSide = co_await confirmSide(PairingSide::client, *returned);
  if (!clientSide) {
    publish(PairingStageCase::failed{clientSide.error()});
    resolveDecision(UserDecision::rejected);
    co_return std::unexpected(clientSide.error());
  }
  // The owner may have answered, or the pairing ended, while the device's side was being recorded: that
  // answer stands, and the device hears it now rather than waiting for a decision already taken.
  if (const auto* failed = std::get_if<PairingStageCase::failed>(&stage_)) co_return std::unexpected(failed->failure);
  if (!std::holds_alternative<PairingStageCase::awaitingConfirmation>(stage_) || connection != pairingConnection_) {
    co_return std::unexpected(PairingFailure::noPairingInProgress);
  }
  publish(PairingStageCase::awaitingConfirmation{shown.fingerprint, shown.clientName, shown.clientKind, true,
                                                 confirmedEarly_});
  if (confirmedEarly_) {
    confirmedEarly_ = false;
  } else {
    auto executor = co_await asio::this_coro::executor;
    auto wait = [this](concurrency::Waiter<UserDecision> waiter) {
      // An earlier wait still pending is ended: only one device confirmation waits at a time.
      resolveDecision(UserDecision::rejected);
      pendingDecision_ = std::move(waiter);
    };
    armDecisionTimer();
    const auto decision = co_await concurrency::suspend<UserDecision>(executor, std::move(wait));
    // Ended by a new invitation or the window's closing: the device hears the refusal, but that pairing
    // publishes nothing more, so it cannot fail the invitation that came after it.
    if (generation != generation_) co_return std::unexpected(PairingFailure::rejectedByUser);
    confirmedEarly_ = false;
    if (decision == UserDecision::rejected) {
      co_await rejectSide(PairingSide::agent);
      publish(PairingStageCase::failed{PairingFailure::rejectedByUser});
      co_return std::unexpected(PairingFailure::rejectedByUser);
    }
    if (decision == UserDecision::timedOut) {
      publish(PairingStageCase::failed{PairingFailure::confirmationTimeout});
      co_return std::unexpected(PairingFailure::confirmationTimeout);
    }
  }
  auto agentSide = co_await confirmSide(PairingSide::agent, shown.fingerprint);
  if (!agentSide) {
    publish(PairingStageCase::failed{agentSide.error()});
    co_return std::unexpected(agentSide.error());
  }
  if (const auto* done = std::get_if<security::PairingState::Paired>(&*agentSide)) {
    publish(PairingStageCase::paired{done->device.id});
    co_return done->device.id;
  }
  publish(PairingStageCase::failed{PairingFailure::confirmationTimeout});
  co_return std::unexpected(PairingFailure::confirmationTimeout);
}

Async<void> PairingService::confirmOnMacOnStrand() {
  if (pendingDecision_) {
    resolveDecision(UserDecision::confirmed);
    co_return;
  }
  if (auto* waiting = std::get_if<PairingStageCase::awaitingConfirmation>(&stage_); waiting && !waiting->clientConfirmed) {
    confirmedEarly_ = true;
    auto shown = *waiting;
    shown.agentConfirmed = true;
    publish(shown);
  }
}

Async<void> PairingService::rejectOnMacOnStrand() {
  if (pendingDecision_) {
    resolveDecision(UserDecision::rejected);
    co_return;
  }
  if (!std::holds_alternative<PairingStageCase::awaitingConfirmation>(stage_)) co_return;
  confirmedEarly_ = false;
  pairingConnection_.reset();
  // Published before the coordinator is told: a device confirmation arriving meanwhile hears the refusal.
  publish(PairingStageCase::failed{PairingFailure::rejectedByUser});
  co_await rejectSide(PairingSide::agent);
}

void PairingService::cancelOnStrand() {
  ++generation_;
  resolveDecision(UserDecision::rejected);
  pairingConnection_.reset();
  confirmedEarly_ = false;
  publish(PairingStageCase::idle{});
}

Async<void> PairingService::connectionClosedOnStrand(ConnectionID connection) {
  if (pairingConnection_ != connection || !std::holds_alternative<PairingStageCase::awaitingConfirmation>(stage_))
    co_return;
  pairingConnection_.reset();
  confirmedEarly_ = false;
  co_await rejectSide(PairingSide::client);
  publish(PairingStageCase::failed{PairingFailure::rejectedByUser});
  resolveDecision(UserDecision::rejected);
}

Async<void> PairingService::expireConfirmation(security::ChannelFingerprint fingerprint) {
  const auto* waiting = std::get_if<PairingStageCase::awaitingConfirmation>(&stage_);
  // What counts is the device's confirmation: the owner's early one does not stop the window.
  if (!waiting || waiting->fingerprint != fingerprint || waiting->clientConfirmed) co_return;
  pairingConnection_.reset();
  confirmedEarly_ = false;
  publish(PairingStageCase::failed{PairingFailure::confirmationTimeout});
  co_await rejectSide(PairingSide::client);
}

}  // namespace qv::agent
