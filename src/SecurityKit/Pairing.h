// Pairing invitations (their identifier, JSON and text forms), the pairing proof and the invitation issuer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "SecurityKit/WallClock.h"
#include "core/Bytes.h"
#include "core/Error.h"
#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Time.h"
#include "domain/RendezvousEndpoint.h"

namespace qv::security {

QV_ENUM(PairingError, malformedInvitation, invitationExpired, invitationAlreadyUsed, invalidProof, fingerprintMismatch,
        rejectedByUser, confirmationTimeout, noPairingInProgress)
qv::ErrorInfo errorInfo(PairingError error);

// The invitation's secret. Copyable, because the invitation is a value, but every copy wipes its bytes
// when it goes; it has no text form of its own.
class PairingSecret {
 public:
  PairingSecret() = default;
  explicit PairingSecret(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  PairingSecret(const PairingSecret& other) : bytes_(other.bytes_) {}
  PairingSecret(PairingSecret&& other) noexcept : bytes_(std::move(other.bytes_)) { other.wipe(); }
  PairingSecret& operator=(const PairingSecret& other);
  PairingSecret& operator=(PairingSecret&& other) noexcept;
  ~PairingSecret() { wipe(); }

  std::span<const std::uint8_t> reveal() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  void wipe();

  // Constant time.
  friend bool operator==(const PairingSecret& a, const PairingSecret& b);

 private:
  std::vector<std::uint8_t> bytes_;
};

// Standard base64, as the invitation's JSON form carries it.
std::expected<qv::Json, qv::EncodeError> encodeValue(const PairingSecret& secret, const qv::CodingContext&);
std::expected<void, qv::DecodeError> decodeValue(const qv::Json& json, PairingSecret& secret, const qv::CodingContext&,
                                                 qv::CodingPath& path);

struct PairingInvitation {
  qv::Bytes agentSigningKey;
  qv::Bytes agentAgreementKey;
  // 32 random bytes: the key of the pairing proof. Shown to the owner inside the text form, never logged.
  PairingSecret secret;
  // The agent's direct address; opaque here.
  std::string endpoint;
  // The first moment at which the invitation is no longer accepted.
  qv::Timestamp expiresAt{};
  std::vector<domain::RendezvousEndpoint> rendezvous;

  static constexpr std::size_t maxRendezvousEntries = 3;
  static constexpr std::string_view textTag = "quorvantel1:";
  static constexpr std::size_t identifierLength = 16;

  // The first 16 bytes of SHA-256 of the pairing-identifier label followed by the secret.
  qv::Bytes identifier() const { return identifierForSecret(secret.reveal()); }
  static qv::Bytes identifierForSecret(std::span<const std::uint8_t> secret);
  bool isExpired(qv::Timestamp at) const { return at >= expiresAt; }

  // The JSON form: dates as seconds since 1970, "rendezvous" only when there are nodes.
  std::expected<qv::Json, qv::EncodeError> json() const;
  // Drops rendezvous nodes that fail validation; applies no count limit.
  static std::optional<PairingInvitation> fromJson(const qv::Json& json);

  // "quorvantel1:" and the padded base64 of the JSON form; none only when the JSON encoder fails (text that
  // is not UTF-8). Shown to the owner; never logged.
  std::optional<std::string> encoded() const;
  // Refuses anything but the exact tag and strict base64 of a readable JSON form. Nothing else is checked.
  static std::expected<PairingInvitation, PairingError> decode(std::string_view text);

  friend bool operator==(const PairingInvitation&, const PairingInvitation&) = default;
};

// HMAC-SHA256 keyed with the secret over the proof label and the two signing keys, agent first, each
// written as a 32-bit big-endian length and its bytes.
namespace PairingProof {
qv::Bytes compute(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> agentSigningKey,
                  std::span<const std::uint8_t> clientSigningKey);
// Constant time; a proof of any length but 32 is not valid.
bool isValid(std::span<const std::uint8_t> proof, std::span<const std::uint8_t> secret,
             std::span<const std::uint8_t> agentSigningKey, std::span<const std::uint8_t> clientSigningKey);
}  // namespace PairingProof

// The invitations handed out and not yet seen used: each redeemable once, before it lapses, by a device
// that proves it knows the secret. In memory only.
class PairingInvitationIssuer {
 public:
  PairingInvitationIssuer(qv::Duration lifetime, WallClock now) : lifetime_(lifetime), now_(std::move(now)) {}

  static constexpr std::chrono::seconds agentLifetime{180};

  PairingInvitation issue(const qv::Bytes& agentSigningKey, const qv::Bytes& agentAgreementKey, std::string endpoint,
                          const domain::RendezvousEndpoints& rendezvous);
  // An unknown identifier and a wrong proof are both `invalidProof`.
  std::expected<PairingInvitation, PairingError> redeem(std::span<const std::uint8_t> invitationID,
                                                        std::span<const std::uint8_t> proof,
                                                        std::span<const std::uint8_t> clientSigningKey);
  bool isRedeemable(std::span<const std::uint8_t> invitationID);
  void cancel(std::span<const std::uint8_t> invitationID);
  // Every invitation handed out so far.
  void cancelAll();
  // Entries neither consumed nor expired.
  std::int64_t pendingCount() const;

 private:
  struct Pending {
    PairingInvitation invitation;
    bool isConsumed = false;
  };
  void pruneLocked();
  static std::string keyOf(std::span<const std::uint8_t> identifier);

  qv::Duration lifetime_;
  WallClock now_;
  mutable std::mutex mutex_;
  std::map<std::string, Pending> pending_;
};

}  // namespace qv::security
