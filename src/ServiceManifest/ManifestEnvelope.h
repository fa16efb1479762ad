// The signed envelope the publisher serves the manifest in, and its verification with the contour's keys.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "ServiceManifest/PublisherNodes.h"
#include "ServiceManifest/ServiceManifest.h"
#include "core/Bytes.h"

namespace qv::manifest {

// {"keyId": …, "body": base64, "signature": base64}; only the body bytes are signed.
struct ManifestEnvelope {
  // Not empty.
  std::string keyID;
  // Not empty; exactly the bytes that were signed, never re-encoded.
  Bytes body;
  // 64 bytes of Ed25519.
  Bytes signature;

  // Every failure is malformedEnvelope.
  static std::expected<ManifestEnvelope, ManifestError> parse(const Bytes& data);

  friend bool operator==(const ManifestEnvelope&, const ManifestEnvelope&) = default;
};

struct ManifestVerifier {
  ManifestPublisherKeys publisherKeys;
  // The contour the agent runs in; none accepts a manifest of any contour.
  std::optional<std::string> contour;

  // In order: a known key id, a usable key, a valid signature over the body, a body that reads, the
  // right contour, and a version not below `floor` (an equal one passes).
  std::expected<ServiceManifest, ManifestError> verify(const ManifestEnvelope& envelope,
                                                       std::optional<std::int64_t> floor) const;
  std::expected<ServiceManifest, ManifestError> verify(const Bytes& data,
                                                       std::optional<std::int64_t> floor) const;
};

}  // namespace qv::manifest
