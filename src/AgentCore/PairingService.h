// The agent side of pairing a new device: drives the security layer's pairing coordinator, publishes the
// stage the pairing window shows, matches the owner's decision with the device's confirmation in either
// order, and ends the pairing on time-outs or when its connection goes away.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "AgentCore/ServiceRequest.h"
#include "Concurrency/Actor.h"
#include "Concurrency/AsyncStream.h"
#include "Concurrency/Badge.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "SecurityKit/PairingCoordinator.h"
#include "WireProtocol/PairingMessages.h"

namespace qv::agent {

namespace PairingStageCase {
struct idle {
  friend bool operator==(const idle&, const idle&) = default;
};
// A device presented a valid invitation; the words are shown and confirmations are collected.
struct awaitingConfirmation {
  security::ChannelFingerprint fingerprint;
  std::string clientName;
  security::DeviceKind clientKind = security::DeviceKind::iPhone;
  bool clientConfirmed = false;
  bool agentConfirmed = false;
  friend bool operator==(const awaitingConfirmation&, const awaitingConfirmation&) = default;
};
struct paired {
  domain::DeviceID device;
  friend bool operator==(const paired&, const paired&) = default;
};
struct failed {
  wire::PairingFailure failure = wire::PairingFailure::noPairingInProgress;
  friend bool operator==(const failed&, const failed&) = default;
};
}  // namespace PairingStageCase

using PairingStage = std::variant<PairingStageCase::idle, PairingStageCase::awaitingConfirmation,
                                  PairingStageCase::paired, PairingStageCase::failed>;

// The wire reason of a coordinator failure.
wire::PairingFailure pairingFailure(security::PairingError error);

class PairingService final : public concurrency::Actor, public std::enable_shared_from_this<PairingService> {
 public:
  static constexpr std::chrono::seconds agentConfirmationTimeout{120};

  static std::shared_ptr<PairingService> make(const concurrency::Executor& executor,
                                              std::shared_ptr<security::PairingCoordinator> coordinator,
                                              std::chrono::steady_clock::duration confirmationTimeout,
                                              std::shared_ptr<concurrency::BlockingIOExecutor> blocking);
  PairingService(concurrency::Badge<PairingService>, const concurrency::Executor& executor,
                 std::shared_ptr<security::PairingCoordinator> coordinator,
                 std::chrono::steady_clock::duration confirmationTimeout,
                 std::shared_ptr<concurrency::BlockingIOExecutor> blocking);

  concurrency::Async<PairingStage> currentStage();
  // The present stage first, then every publication, repeated ones included.
  concurrency::Async<concurrency::AsyncStream<PairingStage>> stageUpdates();
  // A device's pairing request on `connection`; a success replaces any pairing under way.
  concurrency::Async<std::expected<wire::PairingChallenge, wire::PairingFailure>> begin(
      wire::PairingRequest request, std::optional<ConnectionID> connection);
  // The device's answer on the words. Only the connection that began the pairing may answer it: any
  // other is told there is no pairing in progress and changes nothing.
  concurrency::Async<std::expected<domain::DeviceID, wire::PairingFailure>> confirm(
      qv::Bytes fingerprintDigest, bool confirmed, std::optional<ConnectionID> connection);
  // The owner's buttons in the pairing window.
  concurrency::Async<void> confirmOnMac();
  concurrency::Async<void> rejectOnMac();
  // The pairing window was closed.
  concurrency::Async<void> cancel();
  concurrency::Async<void> connectionClosed(ConnectionID connection);

 private:
  enum class UserDecision { confirmed, rejected, timedOut };

  PairingStage currentStageOnStrand() const { return stage_; }
  concurrency::AsyncStream<PairingStage> stageUpdatesOnStrand();
  concurrency::Async<std::expected<wire::PairingChallenge, wire::PairingFailure>> beginOnStrand(
      wire::PairingRequest request, std::optional<ConnectionID> connection);
  concurrency::Async<std::expected<domain::DeviceID, wire::PairingFailure>> confirmOnStrand(
      qv::Bytes fingerprintDigest, bool confirmed, std::optional<ConnectionID> connection);
  concurrency::Async<void> confirmOnMacOnStrand();
  concurrency::Async<void> rejectOnMacOnStrand();
  void cancelOnStrand();
  concurrency::Async<void> connectionClosedOnStrand(ConnectionID connection);
  concurrency::Async<void> expireConfirmation(security::ChannelFingerprint fingerprint);
  concurrency::Async<void> onStrandExpire(security::ChannelFingerprint fingerprint) {
    return onStrand(&PairingService::expireConfirmation, std::move(fingerprint));
  }
  void decisionTimedOut(std::uint64_t serial) {
    if (serial == decisionSerial_) resolveDecision(UserDecision::timedOut);
  }
  void removeObserver(std::uint64_t observer) { observers_.erase(observer); }

  void publish(PairingStage stage);
  void resolveDecision(UserDecision decision);
  concurrency::Async<void> rejectSide(security::PairingSide side);
  void armDecisionTimer();
  void armWindowTimer(security::ChannelFingerprint fingerprint);
  concurrency::Async<std::expected<security::PairingState::Value, wire::PairingFailure>> confirmSide(
      security::PairingSide side, security::ChannelFingerprint fingerprint);

  std::shared_ptr<security::PairingCoordinator> coordinator_;
  const std::chrono::steady_clock::duration confirmationTimeout_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
  PairingStage stage_ = PairingStageCase::idle{};
  std::map<std::uint64_t, concurrency::AsyncStream<PairingStage>::Continuation> observers_;
  std::uint64_t nextObserver_ = 0;
  std::optional<concurrency::Waiter<UserDecision>> pendingDecision_;
  std::optional<ConnectionID> pairingConnection_;
  bool confirmedEarly_ = false;
  std::uint64_t decisionSerial_ = 0;
  // Moves on with every pairing begun and every cancel, so a wait that outlived its pairing stays quiet.
  std::uint64_t generation_ = 0;
};

}  // namespace qv::agent
