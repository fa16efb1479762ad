// The agent's minimal self-signed X.509 certificate around its signing key, written by a small DER
// encoder, and the pinning of a server's key fingerprint.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "SecurityKit/DeviceKeyPair.h"
#include "core/Bytes.h"
#include "core/Error.h"
#include "core/Enum.h"

namespace qv::security {

QV_ENUM(CertificateError, invalidPublicKey, signingFailed)
QV_ENUM(ServerPinningVerdict, matched, fingerprintMismatch, malformedCertificate, emptyChain)
qv::ErrorInfo errorInfo(CertificateError error);

constexpr bool allowsConnection(ServerPinningVerdict verdict) { return verdict == ServerPinningVerdict::matched; }

// The DER building blocks, exposed for their tests.
namespace der {
// The length octets of a content of this many bytes.
std::vector<std::uint8_t> length(std::size_t contentLength);
std::vector<std::uint8_t> element(std::uint8_t tag, ByteView content);
// INTEGER from unsigned big-endian bytes.
std::vector<std::uint8_t> unsignedInteger(ByteView bigEndian);
std::vector<std::uint8_t> objectIdentifier(std::initializer_list<std::uint32_t> arcs);
}  // namespace der

namespace SelfSignedCertificate {
using Signer = std::function<std::expected<qv::Bytes, CertificateError>(ByteView tbsCertificate)>;

// Version 3, serial from SHA-256 of the key, the common name as issuer and subject, valid 2020 to 2049,
// critical basic constraints (no authority) and key usage (digital signature only). Apart from the
// signature the same key and name always give the same bytes.
std::expected<qv::Bytes, CertificateError> make(ByteView signingPublicKey, std::string_view commonName,
                                                const Signer& sign);
std::expected<qv::Bytes, CertificateError> make(const DeviceKeyPair& pair, std::string_view commonName);
}  // namespace SelfSignedCertificate

namespace ServerPinning {
// SHA-256 of the subject public key info of a 65-byte key.
qv::Bytes fingerprint(ByteView publicKey);
std::optional<qv::Bytes> fingerprintOfCertificate(ByteView certificateDer);
// Only the leaf's key decides.
ServerPinningVerdict verify(const std::vector<qv::Bytes>& chain, ByteView pinnedFingerprint);
}  // namespace ServerPinning

}  // namespace qv::security
