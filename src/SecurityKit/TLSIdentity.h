// The TLS identity the QUIC listener presents: the self-signed certificate over the device's signing key
// together with that key, rebuilt at every start.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "SecurityKit/DeviceKeyPair.h"
#include "SecurityKit/SelfSignedCertificate.h"
#include "core/Bytes.h"
#include "core/Error.h"
#include "core/Enum.h"

namespace qv::security {

struct TLSIdentityFailure {
  // The certificate's own failures come first; the others concern pairing the certificate with its key.
  QV_NESTED_ENUM(Kind, invalidPublicKey, signingFailed, certificateRejected, invalidPrivateKey, identityNotAssembled)
  Kind kind = Kind::certificateRejected;
  // The TLS library's error number, where it gave one.
  std::int32_t status = 0;
  friend bool operator==(const TLSIdentityFailure&, const TLSIdentityFailure&) = default;
};
qv::ErrorInfo errorInfo(const TLSIdentityFailure& failure);

// What the transport's listener takes: the certificate's DER bytes and the matching private key as
// PKCS#8 DER. The key is a secret: never logged, wiped when the identity goes.
struct TLSIdentity {
  qv::Bytes certificate;
  qv::SecretBytes privateKey;
};

namespace DeviceTLSIdentity {
// The text shown when the device key cannot leave its store (a hardware key).
inline constexpr std::string_view keyNotUsableText = "the device key is not usable for TLS";

// Builds the certificate for the pair's signing key with `commonName` (the agent's device identifier)
// and checks that the TLS library accepts certificate and key together.
std::expected<TLSIdentity, TLSIdentityFailure> make(const DeviceKeyPair& pair, std::string_view commonName);
}  // namespace DeviceTLSIdentity

}  // namespace qv::security
