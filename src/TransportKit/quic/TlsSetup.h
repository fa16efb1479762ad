// GnuTLS pieces of the QUIC layer: credentials from an identity, session set-up and the peer's leaf key.
#pragma once

#include <gnutls/gnutls.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/Bytes.h"
#include "SecurityKit/TLSIdentity.h"
#include "TransportKit/quic/QuicConfig.h"

namespace qv::transport::quic::detail {

// Owns one GnuTLS certificate credential.
class Credentials {
 public:
  Credentials();
  ~Credentials();
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;

  // Installs the certificate and key; false when GnuTLS cannot read them or they do not belong together
  // (unless `allowForeignKey`, which only test peers set).
  bool load(const TlsIdentity& identity, bool allowForeignKey = false);
  gnutls_certificate_credentials_t get() const { return credentials_; }

 private:
  gnutls_certificate_credentials_t credentials_ = nullptr;
};

// Whether GnuTLS takes the identity's certificate and key as a pair.
bool isLoadable(const std::shared_ptr<const TlsIdentity>& identity);
// The security layer's identity in the form the transport's credentials load.
std::shared_ptr<const TlsIdentity> transportIdentity(const security::TLSIdentity& identity);

// TLS 1.3 only, without the middlebox compatibility mode QUIC forbids.
inline constexpr const char* priorities =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:+AES-128-CCM:"
    "%DISABLE_TLS13_COMPAT_MODE";

// Sets `priorities` on a session from one cache the whole process shares: parsing them for every
// session would cost each connection a copy of its own. False when GnuTLS refuses them.
bool setPriorities(gnutls_session_t session);

// The certificates the peer of `session` presented, leaf first, as DER.
std::vector<qv::Bytes> peerChain(gnutls_session_t session);

void randomBytes(std::uint8_t* destination, std::size_t length);

}  // namespace qv::transport::quic::detail
