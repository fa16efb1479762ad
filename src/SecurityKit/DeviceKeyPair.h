// A device's two P-256 key pairs (signing and key agreement), signature checks and the device-identifier rule.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <utility>

#include "core/Bytes.h"
#include "core/Error.h"
#include "core/Enum.h"
#include "domain/Identifiers.h"

namespace qv::security {

using ByteView = std::span<const std::uint8_t>;
using qv::domain::DeviceID;

QV_ENUM(KeyStoreError, creationFailed, notFound, invalidPeerKey, signingFailed, agreementFailed)
qv::ErrorInfo errorInfo(KeyStoreError error);

// Public keys leave a pair only in the 65-byte uncompressed form; signatures are raw r‖s, 64 bytes.
class DeviceKeyPair {
 public:
  virtual ~DeviceKeyPair() = default;

  virtual const qv::Bytes& signingPublicKey() const = 0;
  virtual const qv::Bytes& agreementPublicKey() const = 0;
  // True when the private keys live in hardware and can never be exported.
  virtual bool isHardwareBacked() const = 0;
  // ECDSA P-256 over SHA-256 of the message.
  virtual std::expected<qv::Bytes, KeyStoreError> sign(ByteView message) const = 0;
  // The 32-byte session key shared with the owner of that agreement key: HKDF-SHA256 of the ECDH secret
  // with the session label as salt. Both ends derive the same key.
  virtual std::expected<qv::SecretBytes, KeyStoreError> sharedSecret(ByteView peerAgreementKey) const = 0;
};

// A pair whose private signing key can leave it, as the TLS stack needs it.
class ExportableKeyPair : public DeviceKeyPair {
 public:
  // The signing private key in the 97-byte X9.63 form (public point, then the scalar).
  virtual qv::SecretBytes signingX963() const = 0;
  // The signing private key as PKCS#8 DER.
  virtual qv::SecretBytes signingPrivateKeyDer() const = 0;
};

// Both private keys held in memory as secrets; persisted by a key store as the two raw scalars.
class SoftwareKeyPair final : public ExportableKeyPair {
  struct Passkey {};

 public:
  static std::shared_ptr<const SoftwareKeyPair> generate();
  // Refuses scalars that are not valid P-256 private keys with `notFound`.
  static std::expected<std::shared_ptr<const SoftwareKeyPair>, KeyStoreError> fromRaw(ByteView signingRaw,
                                                                                      ByteView agreementRaw);

  SoftwareKeyPair(Passkey, qv::SecretBytes signing, qv::SecretBytes agreement, qv::Bytes signingPublic,
                  qv::Bytes agreementPublic);

  const qv::Bytes& signingPublicKey() const override { return signingPublic_; }
  const qv::Bytes& agreementPublicKey() const override { return agreementPublic_; }
  bool isHardwareBacked() const override { return false; }
  std::expected<qv::Bytes, KeyStoreError> sign(ByteView message) const override;
  std::expected<qv::SecretBytes, KeyStoreError> sharedSecret(ByteView peerAgreementKey) const override;
  qv::SecretBytes signingX963() const override;
  qv::SecretBytes signingPrivateKeyDer() const override;

  // The persisted form: the two raw 32-byte scalars, signing first.
  std::pair<ByteView, ByteView> rawRepresentation() const { return {signing_.reveal(), agreement_.reveal()}; }

 private:
  qv::SecretBytes signing_;
  qv::SecretBytes agreement_;
  qv::Bytes signingPublic_;
  qv::Bytes agreementPublic_;
};

namespace SignatureVerifier {
// True only when the key parses as a P-256 point, the signature has the raw form and it verifies over
// the SHA-256 digest of the bytes. Never fails.
bool isValid(ByteView signature, ByteView signedBytes, ByteView signingPublicKey);
}  // namespace SignatureVerifier

// The device-identifier rule: the first 16 bytes of SHA-256 of the signing public key, in upper-case
// Crockford base32 (26 symbols, the last carrying three bits shifted left by two). Bytes of any length
// are hashed alike.
DeviceID deviceID(ByteView signingPublicKey);

}  // namespace qv::security
