// Push bodies and signals sealed end to end between two devices: ECDH and HKDF into the session key, HKDF
// again with the payload kind's label, then AES-256-GCM (nonce, ciphertext, tag).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "SecurityKit/DeviceKeyPair.h"
#include "core/Bytes.h"
#include "core/Error.h"
#include "core/Enum.h"

namespace qv::security {

struct SealedPayloadFailure {
  QV_NESTED_ENUM(Kind, tooLarge, invalidPeerKey, encryptionFailed, decryptionFailed)
  Kind kind = Kind::decryptionFailed;
  // For tooLarge: the sealed length and the limit it passed.
  std::int64_t size = 0;
  std::int64_t limit = 0;
  friend bool operator==(const SealedPayloadFailure&, const SealedPayloadFailure&) = default;
};
qv::ErrorInfo errorInfo(const SealedPayloadFailure& failure);

using SealedNotificationFailure = SealedPayloadFailure;
using SealedSignalFailure = SealedPayloadFailure;

// One kind of sealed payload; the kinds differ only in their label and their size limit.
class SealedPayload {
 public:
  // Nonce (12 bytes) and tag (16 bytes): a box is this much longer than its plaintext.
  static constexpr std::int64_t overhead = 28;

  // Sealed for the recipient's agreement key; refused when the box would pass the limit.
  std::expected<qv::Bytes, SealedPayloadFailure> seal(ByteView plaintext, ByteView recipientAgreementKey) const;
  // Opened with the sender's agreement key; no size limit.
  std::expected<qv::Bytes, SealedPayloadFailure> open(ByteView box, ByteView senderAgreementKey) const;

 protected:
  SealedPayload(std::shared_ptr<const DeviceKeyPair> keyPair, std::string_view label, std::int64_t sizeLimit)
      : keyPair_(std::move(keyPair)), label_(label), sizeLimit_(sizeLimit) {}

 private:
  std::expected<qv::SecretBytes, SealedPayloadFailure> payloadKey(ByteView peerAgreementKey) const;

  std::shared_ptr<const DeviceKeyPair> keyPair_;
  std::string_view label_;
  std::int64_t sizeLimit_;
};

class SealedNotification final : public SealedPayload {
 public:
  static constexpr std::int64_t sizeLimit = 4096;
  explicit SealedNotification(std::shared_ptr<const DeviceKeyPair> keyPair);
};

class SealedSignal final : public SealedPayload {
 public:
  static constexpr std::int64_t sizeLimit = 8192;
  explicit SealedSignal(std::shared_ptr<const DeviceKeyPair> keyPair);
};

}  // namespace qv::security
