// A signed grant by which a paired device lets another connect with part of its capabilities.
#pragma once

#include <chrono>
#include <optional>

#include "core/Bytes.h"
#include "core/Record.h"
#include "core/Time.h"
#include "domain/CapabilitySet.h"
#include "domain/Identifiers.h"

namespace qv::domain {

struct Delegation {
  // The device that receives the grant.
  DeviceID subject;
  qv::Bytes subjectSigningKey;
  qv::Bytes subjectAgreementKey;
  // The paired device that grants.
  DeviceID issuer;
  CapabilitySet capabilities;
  qv::Timestamp issuedAt{};
  qv::Timestamp expiresAt{};
  qv::Bytes signature;

  // Kept with the type for issuers; validity ends only at `expiresAt`.
  static constexpr std::chrono::seconds standardLifetime{1209600};

  // The bytes the issuer's signature covers; `subject` and `signature` are not part of them.
  // None only when a key is longer than a length prefix can count.
  std::optional<qv::Bytes> signedBytes() const;
  static std::optional<qv::Bytes> signedBytes(const qv::Bytes& subjectSigningKey, const qv::Bytes& subjectAgreementKey,
                                               const DeviceID& issuer, CapabilitySet capabilities,
                                               qv::Timestamp issuedAt, qv::Timestamp expiresAt);

  // No allowance for clock skew.
  bool isExpired(qv::Timestamp at) const { return at >= expiresAt; }

  friend bool operator==(const Delegation&, const Delegation&) = default;
};

QV_RECORD(Delegation, subject, subjectSigningKey, subjectAgreementKey, issuer, capabilities, issuedAt, expiresAt,
          signature)

}  // namespace qv::domain
