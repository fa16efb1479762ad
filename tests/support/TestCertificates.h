// Self-signed certificates for transport tests, made with GnuTLS: P-256 device and agent identities and
// the leaf kinds the agent must refuse.
#pragma once

#include <memory>
#include <string>

#include "core/Bytes.h"
#include "TransportKit/quic/QuicConfig.h"

namespace qv::testing {

enum class TestKeyKind { p256, p384, rsa };

struct TestIdentity {
  std::shared_ptr<const transport::quic::TlsIdentity> identity;
  // The 65-byte uncompressed point for P-256 identities; empty for the others.
  qv::Bytes publicKey;
};

TestIdentity makeTestIdentity(TestKeyKind kind, const std::string& commonName);

// The certificate of `certificateOf` with the private key of `keyOf`: its CertificateVerify cannot match.
std::shared_ptr<const transport::quic::TlsIdentity> withForeignKey(const TestIdentity& certificateOf,
                                                                   const TestIdentity& keyOf);

}  // namespace qv::testing
