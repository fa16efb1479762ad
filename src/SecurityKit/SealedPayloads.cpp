// Sealing and opening push bodies and signals.
#include "SecurityKit/SealedPayloads.h"

#include "SecurityKit/Crypto.h"
#include "core/Uuid.h"
#include "domain/ProtocolLabels.h"

namespace qv::security {
namespace {

SealedPayloadFailure failure(SealedPayloadFailure::Kind kind) { return {kind, 0, 0}; }

}  // namespace

SealedNotification::SealedNotification(std::shared_ptr<const DeviceKeyPair> keyPair)
    : SealedPayload(std::move(keyPair), domain::labels::notification, sizeLimit) {}

SealedSignal::SealedSignal(std::shared_ptr<const DeviceKeyPair> keyPair)
    : SealedPayload(std::move(keyPair), domain::labels::signal, sizeLimit) {}

std::expected<qv::SecretBytes, SealedPayloadFailure> SealedPayload::payloadKey(ByteView peerAgreementKey) const {
  const auto sessionKey = keyPair_->sharedSecret(peerAgreementKey);
  if (!sessionKey) return std::unexpected(failure(SealedPayloadFailure::Kind::invalidPeerKey));
  auto key = crypto::hkdfSha256(sessionKey->reveal(), crypto::viewOf(label_), {}, 32);
  if (!key) return std::unexpected(failure(SealedPayloadFailure::Kind::invalidPeerKey));
  return std::move(*key);
}

std::expected<qv::Bytes, SealedPayloadFailure> SealedPayload::seal(ByteView plaintext, ByteView recipientAgreementKey) const {
  const auto key = QV_TRY(payloadKey(recipientAgreementKey));
  std::vector<std::uint8_t> nonce(crypto::gcmNonceLength);
  qv::randomBytes(nonce);
  const auto sealed = crypto::aesGcmSeal(key.reveal(), nonce, plaintext);
  if (!sealed) return std::unexpected(failure(SealedPayloadFailure::Kind::encryptionFailed));
  qv::Bytes box(std::move(nonce));
  box.data.insert(box.data.end(), sealed->begin(), sealed->end());
  const auto size = static_cast<std::int64_t>(box.size());
  if (size > sizeLimit_) return std::unexpected(SealedPayloadFailure{SealedPayloadFailure::Kind::tooLarge, size, sizeLimit_});
  return box;
}

std::expected<qv::Bytes, SealedPayloadFailure> SealedPayload::open(ByteView box, ByteView senderAgreementKey) const {
  const auto key = QV_TRY(payloadKey(senderAgreementKey));
  if (static_cast<std::int64_t>(box.size()) < overhead)
    return std::unexpected(failure(SealedPayloadFailure::Kind::decryptionFailed));
  auto plaintext = crypto::aesGcmOpen(key.reveal(), box.first(crypto::gcmNonceLength), box.subspan(crypto::gcmNonceLength));
  if (!plaintext) return std::unexpected(failure(SealedPayloadFailure::Kind::decryptionFailed));
  return std::move(*plaintext);
}

}  // namespace qv::security
