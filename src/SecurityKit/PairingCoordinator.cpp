// The pairing coordinator.
#include "SecurityKit/PairingCoordinator.h"
#include "core/Error.h"

namespace qv::security {

using Kind = SecurityEvent::Kind;
using Outcome = SecurityEvent::Outcome;

std::vector<PairingSide> PairingState::awaitingConfirmationFrom(const Value& state) {
  const auto* verifying = std::get_if<Verifying>(&state);
  if (!verifying) return {};
  std::vector<PairingSide> sides;
  if (!verifying->agentConfirmed) sides.push_back(PairingSide::agent);
  if (!verifying->clientConfirmed) sides.push_back(PairingSide::client);
  return sides;
}

PairingCoordinator::PairingCoordinator(std::shared_ptr<PairingInvitationIssuer> issuer,
                                       std::shared_ptr<TrustStore> trustStore,
                                       std::shared_ptr<SecurityAuditLog> auditLog, qv::Duration confirmationTimeout,
                                       WallClock now)
    : issuer_(std::move(issuer)),
      trustStore_(std::move(trustStore)),
      auditLog_(std::move(auditLog)),
      confirmationTimeout_(confirmationTimeout),
      now_(std::move(now)) {}

std::optional<PairingState::Value> PairingCoordinator::currentState() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::expected<PairingInvitation, AuditStorageFailure> PairingCoordinator::invite(
    const qv::Bytes& agentSigningKey, const qv::Bytes& agentAgreementKey, std::string endpoint,
    const domain::RendezvousEndpoints& rendezvous) {
  std::lock_guard lock(mutex_);
  auto invitation = issuer_->issue(agentSigningKey, agentAgreementKey, std::move(endpoint), rendezvous);
  state_ = PairingState::Invited{};
  session_.reset();
  QV_TRY_VOID(auditLog_->record(Kind::pairingStarted, Outcome::succeeded));
  return invitation;
}

void PairingCoordinator::recordFailureLocked(PairingError error) {
  const Kind kind = error == PairingError::invitationExpired       ? Kind::invitationExpired
                    : error == PairingError::invitationAlreadyUsed ? Kind::invitationReused
                                                                   : Kind::pairingRejected;
  // Best effort: a refused request is refused whether or not the trail takes the line.
  (void)auditLog_->record(kind, Outcome::denied);
}

std::expected<ChannelFingerprint, PairingError> PairingCoordinator::receiveClientResponse(
    std::span<const std::uint8_t> invitationID, std::span<const std::uint8_t> proof, const qv::Bytes& clientSigningKey,
    const qv::Bytes& clientAgreementKey, DeviceKind clientKind, std::string clientName) {
  std::lock_guard lock(mutex_);
  auto invitation = issuer_->redeem(invitationID, proof, clientSigningKey.span());
  if (!invitation) {
    recordFailureLocked(invitation.error());
    state_ = PairingState::Rejected{invitation.error()};
    return std::unexpected(invitation.error());
  }
  auto fingerprint = ChannelFingerprint::compute(invitation->agentSigningKey.span(), clientSigningKey.span(),
                                                 FingerprintAlphabet::defaultSymbolCount);
  session_ = Session{std::move(*invitation), clientSigningKey, clientAgreementKey, clientKind, std::move(clientName),
                     fingerprint, now_(), false, false};
  state_ = PairingState::Verifying{fingerprint, false, false};
  return fingerprint;
}

std::expected<PairingState::Value, PairingCoordinatorError> PairingCoordinator::confirm(
    PairingSide side, const ChannelFingerprint& fingerprint) {
  std::lock_guard lock(mutex_);
  if (!session_) return std::unexpected(PairingError::noPairingInProgress);
  if (!session_->fingerprint.matches(fingerprint)) {
    QV_TRY_VOID(auditLog_->record(Kind::fingerprintMismatch, Outcome::denied, std::nullopt, session_->fingerprint.digest));
    state_ = PairingState::Rejected{PairingError::fingerprintMismatch};
    session_.reset();
    return std::unexpected(PairingError::fingerprintMismatch);
  }
  if (now_() - session_->startedAt >= confirmationTimeout_) {
    state_ = PairingState::Rejected{PairingError::confirmationTimeout};
    session_.reset();
    QV_TRY_VOID(auditLog_->record(Kind::pairingRejected, Outcome::failed));
    return std::unexpected(PairingError::confirmationTimeout);
  }
  (side == PairingSide::agent ? session_->agentConfirmed : session_->clientConfirmed) = true;
  if (session_->agentConfirmed && session_->clientConfirmed) return completeLocked();
  state_ = PairingState::Verifying{session_->fingerprint, session_->agentConfirmed, session_->clientConfirmed};
  return *state_;
}

std::expected<PairingState::Value, PairingCoordinatorError> PairingCoordinator::completeLocked() {
  const Session& session = *session_;
  TrustedDevice device;
  device.id = deviceID(session.clientSigningKey.span());
  device.kind = session.clientKind;
  device.displayName = session.clientName;
  device.signingPublicKey = session.clientSigningKey;
  device.agreementPublicKey = session.clientAgreementKey;
  device.pairedAt = now_();
  device.capabilities = session.clientKind == DeviceKind::watch ? CapabilitySet::watch : CapabilitySet::all;
  QV_TRY_VOID(trustStore_->store(device));
  QV_TRY_VOID(auditLog_->record(Kind::pairingCompleted, Outcome::succeeded, device.id, session.fingerprint.digest));
  issuer_->cancel(session.invitation.identifier().span());
  state_ = PairingState::Paired{device};
  session_.reset();  // the invitation's secret goes with it
  return *state_;
}

std::expected<void, AuditStorageFailure> PairingCoordinator::reject(PairingSide) {
  std::lock_guard lock(mutex_);
  state_ = PairingState::Rejected{PairingError::rejectedByUser};
  session_.reset();
  return auditLog_->record(Kind::pairingRejected, Outcome::denied);
}

bool PairingCoordinator::isRedeemable(std::span<const std::uint8_t> invitationID) {
  return issuer_->isRedeemable(invitationID);
}

}  // namespace qv::security
