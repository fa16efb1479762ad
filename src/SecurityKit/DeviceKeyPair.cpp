// Software key pairs, signature checks and the device-identifier rule.
#include "SecurityKit/DeviceKeyPair.h"

#include <string>

#include "SecurityKit/Crypto.h"
#include "core/Error.h"
#include "domain/ProtocolLabels.h"

namespace qv::security {

std::shared_ptr<const SoftwareKeyPair> SoftwareKeyPair::generate() {
  auto signing = crypto::generateScalar();
  auto agreement = crypto::generateScalar();
  auto signingPublic = crypto::publicKeyOf(signing.reveal());
  auto agreementPublic = crypto::publicKeyOf(agreement.reveal());
  QV_PRECONDITION(signingPublic && agreementPublic);
  return std::make_shared<const SoftwareKeyPair>(Passkey{}, std::move(signing), std::move(agreement),
                                                 std::move(*signingPublic), std::move(*agreementPublic));
}

std::expected<std::shared_ptr<const SoftwareKeyPair>, KeyStoreError> SoftwareKeyPair::fromRaw(ByteView signingRaw,
                                                                                               ByteView agreementRaw) {
  auto signingPublic = crypto::publicKeyOf(signingRaw);
  auto agreementPublic = crypto::publicKeyOf(agreementRaw);
  if (!signingPublic || !agreementPublic) return std::unexpected(KeyStoreError::notFound);
  return std::make_shared<const SoftwareKeyPair>(Passkey{}, qv::SecretBytes(signingRaw), qv::SecretBytes(agreementRaw),
                                                 std::move(*signingPublic), std::move(*agreementPublic));
}

SoftwareKeyPair::SoftwareKeyPair(Passkey, qv::SecretBytes signing, qv::SecretBytes agreement, qv::Bytes signingPublic,
                                 qv::Bytes agreementPublic)
    : signing_(std::move(signing)),
      agreement_(std::move(agreement)),
      signingPublic_(std::move(signingPublic)),
      agreementPublic_(std::move(agreementPublic)) {}

std::expected<qv::Bytes, KeyStoreError> SoftwareKeyPair::sign(ByteView message) const {
  auto signature = crypto::sign(signing_.reveal(), message);
  if (!signature) return std::unexpected(KeyStoreError::signingFailed);
  return std::move(*signature);
}

std::expected<qv::SecretBytes, KeyStoreError> SoftwareKeyPair::sharedSecret(ByteView peerAgreementKey) const {
  if (!crypto::isPublicKey(peerAgreementKey)) return std::unexpected(KeyStoreError::invalidPeerKey);
  auto shared = crypto::agree(agreement_.reveal(), peerAgreementKey);
  if (!shared) return std::unexpected(KeyStoreError::agreementFailed);
  auto sessionKey = crypto::hkdfSha256(shared->reveal(), crypto::viewOf(domain::labels::session), {}, 32);
  if (!sessionKey) return std::unexpected(KeyStoreError::agreementFailed);
  return std::move(*sessionKey);
}

qv::SecretBytes SoftwareKeyPair::signingX963() const {
  std::vector<std::uint8_t> form(signingPublic_.begin(), signingPublic_.end());
  const auto scalar = signing_.reveal();
  form.insert(form.end(), scalar.begin(), scalar.end());
  qv::SecretBytes result(form);
  crypto::wipe(form);
  return result;
}

qv::SecretBytes SoftwareKeyPair::signingPrivateKeyDer() const {
  auto der = crypto::privateKeyDer(signing_.reveal());
  QV_PRECONDITION(der.has_value());  // the scalar was checked when the pair was made
  return std::move(*der);
}

bool SignatureVerifier::isValid(ByteView signature, ByteView signedBytes, ByteView signingPublicKey) {
  return crypto::verify(signingPublicKey, signedBytes, signature);
}

DeviceID deviceID(ByteView signingPublicKey) {
  static constexpr char alphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  const auto digest = crypto::sha256(signingPublicKey);
  std::string text;
  text.reserve(26);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t index = 0; index < 16; ++index) {
    buffer = (buffer << 8) | digest[index];
    bits += 8;
    while (bits >= 5) {
      text.push_back(alphabet[(buffer >> (bits - 5)) & 0x1F]);
      bits -= 5;
    }
  }
  // 128 bits leave three: they fill the high bits of one last symbol.
  text.push_back(alphabet[(buffer << (5 - bits)) & 0x1F]);
  return DeviceID{std::move(text)};
}

}  // namespace qv::security
