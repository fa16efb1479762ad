// The agent's side of one pairing: invitation, the device's request, both confirmations, the trusted record.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "SecurityKit/ChannelFingerprint.h"
#include "SecurityKit/Pairing.h"
#include "SecurityKit/SecurityAuditLog.h"
#include "SecurityKit/TrustStore.h"
#include "core/Enum.h"

namespace qv::security {

QV_ENUM(PairingSide, agent, client)

namespace PairingState {
struct Invited {
  friend bool operator==(const Invited&, const Invited&) = default;
};
struct Verifying {
  ChannelFingerprint fingerprint;
  bool agentConfirmed = false;
  bool clientConfirmed = false;
  friend bool operator==(const Verifying&, const Verifying&) = default;
};
struct Paired {
  TrustedDevice device;
  friend bool operator==(const Paired&, const Paired&) = default;
};
struct Rejected {
  PairingError error = PairingError::noPairingInProgress;
  friend bool operator==(const Rejected&, const Rejected&) = default;
};
using Value = std::variant<Invited, Verifying, Paired, Rejected>;

// The sides still to confirm: none unless the state is verifying.
std::vector<PairingSide> awaitingConfirmationFrom(const Value& state);
}  // namespace PairingState

// What a confirmation can fail with: the pairing's own refusal, or the trust store or audit log failing.
using PairingCoordinatorError = std::variant<PairingError, TrustStorageFailure, AuditStorageFailure>;

class PairingCoordinator {
 public:
  static constexpr std::chrono::seconds agentConfirmationTimeout{120};

  PairingCoordinator(std::shared_ptr<PairingInvitationIssuer> issuer, std::shared_ptr<TrustStore> trustStore,
                     std::shared_ptr<SecurityAuditLog> auditLog, qv::Duration confirmationTimeout, WallClock now);

  std::optional<PairingState::Value> currentState() const;

  // Abandons any pairing under way. The invitation stays issued even when the audit record fails.
  std::expected<PairingInvitation, AuditStorageFailure> invite(const qv::Bytes& agentSigningKey,
                                                               const qv::Bytes& agentAgreementKey, std::string endpoint,
                                                               const domain::RendezvousEndpoints& rendezvous);
  // Redeems the invitation and returns the fingerprint both screens show.
  std::expected<ChannelFingerprint, PairingError> receiveClientResponse(
      std::span<const std::uint8_t> invitationID, std::span<const std::uint8_t> proof, const qv::Bytes& clientSigningKey,
      const qv::Bytes& clientAgreementKey, DeviceKind clientKind, std::string clientName);
  // The second confirmation in time, whichever side gives it, trusts the device.
  std::expected<PairingState::Value, PairingCoordinatorError> confirm(PairingSide side,
                                                                      const ChannelFingerprint& fingerprint);
  std::expected<void, AuditStorageFailure> reject(PairingSide side);
  bool isRedeemable(std::span<const std::uint8_t> invitationID);
  // A failed pairing takes every outstanding invitation with it: the owner makes a new one to try again.
  void withdrawInvitations() { issuer_->cancelAll(); }

 private:
  struct Session {
    PairingInvitation invitation;
    qv::Bytes clientSigningKey;
    qv::Bytes clientAgreementKey;
    DeviceKind clientKind = DeviceKind::iPhone;
    std::string clientName;
    ChannelFingerprint fingerprint;
    qv::Timestamp startedAt{};
    bool agentConfirmed = false;
    bool clientConfirmed = false;
  };

  std::expected<PairingState::Value, PairingCoordinatorError> completeLocked();
  void recordFailureLocked(PairingError error);

  std::shared_ptr<PairingInvitationIssuer> issuer_;
  std::shared_ptr<TrustStore> trustStore_;
  std::shared_ptr<SecurityAuditLog> auditLog_;
  qv::Duration confirmationTimeout_;
  WallClock now_;
  mutable std::mutex mutex_;
  std::optional<PairingState::Value> state_;
  std::optional<Session> session_;
};

}  // namespace qv::security
