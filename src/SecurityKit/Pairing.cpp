// Invitations, proofs and the invitation issuer.
#include "SecurityKit/Pairing.h"

#include <algorithm>

#include "SecurityKit/Crypto.h"
#include "core/Coder.h"
#include "core/Error.h"
#include "core/Uuid.h"
#include "domain/ProtocolLabels.h"

namespace qv::security {
namespace {

constexpr std::size_t secretLength = 32;

template <class T>
std::optional<T> member(const qv::Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  auto value = qv::decode<T>(*found, qv::CodingContext::seconds());
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

PairingSecret& PairingSecret::operator=(const PairingSecret& other) {
  if (this != &other) {
    wipe();
    bytes_ = other.bytes_;
  }
  return *this;
}

PairingSecret& PairingSecret::operator=(PairingSecret&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    other.wipe();
  }
  return *this;
}

void PairingSecret::wipe() {
  crypto::wipe(bytes_);
  bytes_.clear();
}

bool operator==(const PairingSecret& a, const PairingSecret& b) { return crypto::constantTimeEqual(a.reveal(), b.reveal()); }

std::expected<qv::Json, qv::EncodeError> encodeValue(const PairingSecret& secret, const qv::CodingContext&) {
  return qv::Json(qv::base64Encode(secret.reveal()));
}

std::expected<void, qv::DecodeError> decodeValue(const qv::Json& json, PairingSecret& secret, const qv::CodingContext&,
                                                 qv::CodingPath& path) {
  qv::Bytes bytes;
  QV_TRY_VOID(qv::coding::decodeBytes(json, bytes, path));
  secret = PairingSecret(bytes.span());
  crypto::wipe(bytes.data);
  return {};
}

qv::Bytes PairingInvitation::identifierForSecret(std::span<const std::uint8_t> secret) {
  std::vector<std::uint8_t> input(domain::labels::pairingIdentifier.begin(), domain::labels::pairingIdentifier.end());
  input.insert(input.end(), secret.begin(), secret.end());
  auto digest = crypto::sha256(input);
  crypto::wipe(input);
  digest.data.resize(identifierLength);
  return digest;
}

std::expected<qv::Json, qv::EncodeError> PairingInvitation::json() const {
  const auto& context = qv::CodingContext::seconds();
  qv::Json object = qv::Json::object();
  object["agentSigningKey"] = qv::base64Encode(agentSigningKey.span());
  object["agentAgreementKey"] = qv::base64Encode(agentAgreementKey.span());
  object["secret"] = qv::base64Encode(secret.reveal());
  object["endpoint"] = endpoint;
  object["expiresAt"] = QV_TRY(qv::encode(expiresAt, context));
  if (!rendezvous.empty()) object["rendezvous"] = QV_TRY(qv::encode(rendezvous, context));
  return object;
}

std::optional<PairingInvitation> PairingInvitation::fromJson(const qv::Json& json) {
  if (!json.is_object()) return std::nullopt;
  PairingInvitation invitation;
  auto signing = member<qv::Bytes>(json, "agentSigningKey");
  auto agreement = member<qv::Bytes>(json, "agentAgreementKey");
  auto secret = member<PairingSecret>(json, "secret");
  auto endpoint = member<std::string>(json, "endpoint");
  auto expiresAt = member<qv::Timestamp>(json, "expiresAt");
  if (!signing || !agreement || !secret || !endpoint || !expiresAt) return std::nullopt;
  invitation.agentSigningKey = std::move(*signing);
  invitation.agentAgreementKey = std::move(*agreement);
  invitation.secret = std::move(*secret);
  invitation.endpoint = std::move(*endpoint);
  invitation.expiresAt = *expiresAt;
  if (const auto nodes = json.find("rendezvous"); nodes != json.end() && !nodes->is_null()) {
    if (!nodes->is_array()) return std::nullopt;
    // Nodes that do not read or do not validate are left out; the rest keep their order.
    for (const auto& node : *nodes) {
      auto endpointValue = qv::decode<domain::RendezvousEndpoint>(node, qv::CodingContext::seconds());
      if (endpointValue && endpointValue->isValid()) invitation.rendezvous.push_back(std::move(*endpointValue));
    }
  }
  return invitation;
}

std::optional<std::string> PairingInvitation::encoded() const {
  const auto object = json();
  if (!object) return std::nullopt;
  auto dumped = qv::dumpJson(*object);
  if (!dumped) return std::nullopt;
  auto& text = *dumped;
  std::string result = std::string(textTag) + qv::base64Encode(qv::Bytes::fromText(text).span());
  crypto::wipe(text);
  return result;
}

std::expected<PairingInvitation, PairingError> PairingInvitation::decode(std::string_view text) {
  if (!text.starts_with(textTag)) return std::unexpected(PairingError::malformedInvitation);
  auto bytes = qv::base64Decode(text.substr(textTag.size()));
  if (!bytes) return std::unexpected(PairingError::malformedInvitation);
  const auto json = qv::parseJson(bytes->asText());
  crypto::wipe(bytes->data);
  if (!json) return std::unexpected(PairingError::malformedInvitation);
  auto invitation = fromJson(*json);
  if (!invitation) return std::unexpected(PairingError::malformedInvitation);
  return std::move(*invitation);
}

qv::Bytes PairingProof::compute(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> agentSigningKey,
                                std::span<const std::uint8_t> clientSigningKey) {
  std::vector<std::uint8_t> message(domain::labels::pairingProof.begin(), domain::labels::pairingProof.end());
  crypto::appendLengthPrefixed(message, agentSigningKey);
  crypto::appendLengthPrefixed(message, clientSigningKey);
  return crypto::hmacSha256(secret, message);
}

bool PairingProof::isValid(std::span<const std::uint8_t> proof, std::span<const std::uint8_t> secret,
                           std::span<const std::uint8_t> agentSigningKey, std::span<const std::uint8_t> clientSigningKey) {
  const auto expected = compute(secret, agentSigningKey, clientSigningKey);
  return crypto::constantTimeEqual(proof, expected.span());
}

std::string PairingInvitationIssuer::keyOf(std::span<const std::uint8_t> identifier) {
  return {reinterpret_cast<const char*>(identifier.data()), identifier.size()};
}

void PairingInvitationIssuer::pruneLocked() {
  const auto now = now_();
  std::erase_if(pending_, [now](const auto& entry) { return entry.second.invitation.expiresAt <= now; });
}

PairingInvitation PairingInvitationIssuer::issue(const qv::Bytes& agentSigningKey, const qv::Bytes& agentAgreementKey,
                                                 std::string endpoint, const domain::RendezvousEndpoints& rendezvous) {
  std::vector<std::uint8_t> drawn(secretLength);
  qv::randomBytes(drawn);  // aborts rather than hand out a guessable secret
  PairingSecret secret(drawn);
  crypto::wipe(drawn);

  std::vector<domain::RendezvousEndpoint> nodes;
  for (auto& node : rendezvous.endpoints(domain::RendezvousRole::signaling)) {
    if (nodes.size() == PairingInvitation::maxRendezvousEntries) break;
    if (node.isValid()) nodes.push_back(std::move(node));
  }
  std::lock_guard lock(mutex_);
  const auto expiresAt = qv::saturatingAdd(now_(), lifetime_);
  PairingInvitation invitation{agentSigningKey, agentAgreementKey, std::move(secret), std::move(endpoint), expiresAt,
                               std::move(nodes)};
  pending_.insert_or_assign(keyOf(invitation.identifier().span()), Pending{invitation, false});
  pruneLocked();
  return invitation;
}

std::expected<PairingInvitation, PairingError> PairingInvitationIssuer::redeem(std::span<const std::uint8_t> invitationID,
                                                                               std::span<const std::uint8_t> proof,
                                                                               std::span<const std::uint8_t> clientSigningKey) {
  std::lock_guard lock(mutex_);
  pruneLocked();
  const auto found = pending_.find(keyOf(invitationID));
  if (found == pending_.end()) return std::unexpected(PairingError::invalidProof);
  if (found->second.isConsumed) return std::unexpected(PairingError::invitationAlreadyUsed);
  if (found->second.invitation.isExpired(now_())) {
    pending_.erase(found);
    return std::unexpected(PairingError::invitationExpired);
  }
  const auto& invitation = found->second.invitation;
  if (!PairingProof::isValid(proof, invitation.secret.reveal(), invitation.agentSigningKey.span(), clientSigningKey))
    return std::unexpected(PairingError::invalidProof);
  found->second.isConsumed = true;
  return invitation;
}

bool PairingInvitationIssuer::isRedeemable(std::span<const std::uint8_t> invitationID) {
  std::lock_guard lock(mutex_);
  pruneLocked();
  const auto found = pending_.find(keyOf(invitationID));
  return found != pending_.end() && !found->second.isConsumed && !found->second.invitation.isExpired(now_());
}

void PairingInvitationIssuer::cancel(std::span<const std::uint8_t> invitationID) {
  std::lock_guard lock(mutex_);
  pending_.erase(keyOf(invitationID));
}

void PairingInvitationIssuer::cancelAll() {
  std::lock_guard lock(mutex_);
  pending_.clear();
}

std::int64_t PairingInvitationIssuer::pendingCount() const {
  std::lock_guard lock(mutex_);
  std::int64_t count = 0;
  for (const auto& [key, entry] : pending_)
    if (!entry.isConsumed && !entry.invitation.isExpired(now_())) ++count;
  return count;
}

}  // namespace qv::security
