// Pinned checks of peer certificates: the leaf's P-256 key against keys known beforehand.
#pragma once

#include <optional>
#include <vector>

#include "SecurityKit/DeviceKeyPair.h"
#include "core/Bytes.h"
#include "core/Enum.h"

namespace qv::security {

QV_ENUM(PinnedVerdict, matched, keyMismatch, malformedCertificate, emptyChain)

constexpr bool allowsConnection(PinnedVerdict verdict) { return verdict == PinnedVerdict::matched; }

struct PinnedMatch {
  PinnedVerdict verdict = PinnedVerdict::emptyChain;
  // The leaf's key whenever it could be read.
  std::optional<qv::Bytes> presentedKey;
  friend bool operator==(const PinnedMatch&, const PinnedMatch&) = default;
};

// What the transport's certificate callbacks run. Only the leaf (the first certificate) is looked at;
// names, dates and signatures of the chain do not matter, the pinned key alone decides.
namespace PinnedVerification {
// The leaf's public key in the 65-byte uncompressed P-256 form; none for anything else (DER that does
// not parse, an RSA key, another curve).
std::optional<qv::Bytes> publicKey(ByteView certificateDer);
PinnedVerdict verify(const std::vector<qv::Bytes>& chain, ByteView pinnedSigningKey);
// The listener's use: an empty list of accepted keys only reads the leaf key.
PinnedMatch match(const std::vector<qv::Bytes>& chain, const std::vector<qv::Bytes>& acceptedKeys);
bool constantTimeEqual(ByteView a, ByteView b);
}  // namespace PinnedVerification

}  // namespace qv::security
