// DER encoding of the self-signed certificate and the server-pinning verdict.
#include "SecurityKit/SelfSignedCertificate.h"

#include "SecurityKit/Crypto.h"
#include "SecurityKit/PinnedVerification.h"
#include "core/Error.h"

namespace qv::security {
namespace {

using Octets = std::vector<std::uint8_t>;

constexpr std::uint8_t sequenceTag = 0x30;
constexpr std::uint8_t setTag = 0x31;
constexpr std::uint8_t integerTag = 0x02;
constexpr std::uint8_t bitStringTag = 0x03;
constexpr std::uint8_t octetStringTag = 0x04;
constexpr std::uint8_t booleanTag = 0x01;
constexpr std::uint8_t utf8StringTag = 0x0C;
constexpr std::uint8_t utcTimeTag = 0x17;
constexpr std::uint8_t explicitZeroTag = 0xA0;
constexpr std::uint8_t explicitThreeTag = 0xA3;

Octets concat(std::initializer_list<Octets> parts) {
  Octets out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Octets sequence(std::initializer_list<Octets> parts) { return der::element(sequenceTag, concat(parts)); }

Octets bitString(ByteView bits, std::uint8_t unusedBits = 0) {
  Octets content{unusedBits};
  content.insert(content.end(), bits.begin(), bits.end());
  return der::element(bitStringTag, content);
}

// The identifiers, encoded once for the life of the process (thread-safe static initialisation).
struct Identifiers {
  Octets ecdsaWithSha256 = der::objectIdentifier({1, 2, 840, 10045, 4, 3, 2});
  Octets ecPublicKey = der::objectIdentifier({1, 2, 840, 10045, 2, 1});
  Octets prime256v1 = der::objectIdentifier({1, 2, 840, 10045, 3, 1, 7});
  Octets commonName = der::objectIdentifier({2, 5, 4, 3});
  Octets basicConstraints = der::objectIdentifier({2, 5, 29, 19});
  Octets keyUsage = der::objectIdentifier({2, 5, 29, 15});
};

const Identifiers& identifiers() {
  static const Identifiers shared;
  return shared;
}

Octets signatureAlgorithm() { return sequence({identifiers().ecdsaWithSha256}); }

Octets name(std::string_view commonName) {
  const auto text = der::element(utf8StringTag, crypto::viewOf(commonName));
  return sequence({der::element(setTag, sequence({identifiers().commonName, text}))});
}

Octets subjectPublicKeyInfo(ByteView publicKey) {
  return sequence({sequence({identifiers().ecPublicKey, identifiers().prime256v1}), bitString(publicKey)});
}

Octets extensions() {
  const Octets critical = der::element(booleanTag, Octets{0xFF});
  const Octets notAuthority = sequence({});
  const Octets basic =
      sequence({identifiers().basicConstraints, critical, der::element(octetStringTag, notAuthority)});
  const Octets digitalSignatureOnly = der::element(bitStringTag, Octets{0x07, 0x80});
  const Octets usage = sequence({identifiers().keyUsage, critical, der::element(octetStringTag, digitalSignatureOnly)});
  return der::element(explicitThreeTag, sequence({basic, usage}));
}

Octets validity() {
  return sequence({der::element(utcTimeTag, crypto::viewOf("200101000000Z")),
                   der::element(utcTimeTag, crypto::viewOf("491231235959Z"))});
}

bool isUncompressedKey(ByteView key) { return key.size() == crypto::publicKeyLength && key[0] == 0x04; }

}  // namespace

std::vector<std::uint8_t> der::length(std::size_t contentLength) {
  if (contentLength <= 127) return {static_cast<std::uint8_t>(contentLength)};
  Octets digits;
  for (auto rest = contentLength; rest > 0; rest >>= 8) digits.insert(digits.begin(), static_cast<std::uint8_t>(rest));
  digits.insert(digits.begin(), static_cast<std::uint8_t>(0x80 + digits.size()));
  return digits;
}

std::vector<std::uint8_t> der::element(std::uint8_t tag, ByteView content) {
  Octets out{tag};
  const auto lengthOctets = length(content.size());
  out.insert(out.end(), lengthOctets.begin(), lengthOctets.end());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

std::vector<std::uint8_t> der::unsignedInteger(ByteView bigEndian) {
  std::size_t start = 0;
  while (start < bigEndian.size() && bigEndian[start] == 0) ++start;
  Octets content(bigEndian.begin() + static_cast<std::ptrdiff_t>(start), bigEndian.end());
  if (content.empty() || (content.front() & 0x80) != 0) content.insert(content.begin(), 0x00);
  return element(integerTag, content);
}

std::vector<std::uint8_t> der::objectIdentifier(std::initializer_list<std::uint32_t> arcs) {
  QV_PRECONDITION(arcs.size() >= 2);
  const auto* arc = arcs.begin();
  const auto first = arc[0] * 40 + arc[1];
  QV_PRECONDITION(first <= 255);
  Octets content{static_cast<std::uint8_t>(first)};
  for (arc += 2; arc != arcs.end(); ++arc) {
    Octets groups{static_cast<std::uint8_t>(*arc & 0x7F)};
    for (auto rest = *arc >> 7; rest > 0; rest >>= 7) groups.insert(groups.begin(), static_cast<std::uint8_t>(0x80 | (rest & 0x7F)));
    content.insert(content.end(), groups.begin(), groups.end());
  }
  return element(0x06, content);
}

std::expected<qv::Bytes, CertificateError> SelfSignedCertificate::make(ByteView signingPublicKey,
                                                                       std::string_view commonName,
                                                                       const Signer& sign) {
  if (!isUncompressedKey(signingPublicKey)) return std::unexpected(CertificateError::invalidPublicKey);
  const auto algorithm = signatureAlgorithm();
  const auto issuer = name(commonName);
  const auto digest = crypto::sha256(signingPublicKey);
  const Octets version = der::element(explicitZeroTag, der::unsignedInteger(Octets{0x02}));
  const Octets serial = der::unsignedInteger(digest.span().first(8));
  const Octets tbs = sequence({version, serial, algorithm, issuer, validity(), issuer,
                               subjectPublicKeyInfo(signingPublicKey), extensions()});
  const auto signature = QV_TRY(sign(tbs));
  const auto signatureDer = crypto::derSignature(signature.span());
  if (!signatureDer) return std::unexpected(CertificateError::signingFailed);
  return qv::Bytes(sequence({tbs, algorithm, bitString(signatureDer->span())}));
}

std::expected<qv::Bytes, CertificateError> SelfSignedCertificate::make(const DeviceKeyPair& pair,
                                                                       std::string_view commonName) {
  const Signer signer = [&pair](ByteView tbs) -> std::expected<qv::Bytes, CertificateError> {
    auto signature = pair.sign(tbs);
    if (!signature) return std::unexpected(CertificateError::signingFailed);
    return std::move(*signature);
  };
  return make(pair.signingPublicKey().span(), commonName, signer);
}

qv::Bytes ServerPinning::fingerprint(ByteView publicKey) { return crypto::sha256(subjectPublicKeyInfo(publicKey)); }

std::optional<qv::Bytes> ServerPinning::fingerprintOfCertificate(ByteView certificateDer) {
  const auto key = PinnedVerification::publicKey(certificateDer);
  if (!key) return std::nullopt;
  return fingerprint(key->span());
}

ServerPinningVerdict ServerPinning::verify(const std::vector<qv::Bytes>& chain, ByteView pinnedFingerprint) {
  if (chain.empty()) return ServerPinningVerdict::emptyChain;
  const auto presented = fingerprintOfCertificate(chain.front().span());
  if (!presented) return ServerPinningVerdict::malformedCertificate;
  return crypto::constantTimeEqual(presented->span(), pinnedFingerprint) ? ServerPinningVerdict::matched
                                                                        : ServerPinningVerdict::fingerprintMismatch;
}

}  // namespace qv::security
