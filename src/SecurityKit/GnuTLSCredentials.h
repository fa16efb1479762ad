// The TLS identity as GnuTLS certificate credentials, for the QUIC listener. Only the transport includes
// this header: it brings in GnuTLS.
#pragma once

#include <gnutls/gnutls.h>

#include <expected>
#include <utility>

#include "SecurityKit/TLSIdentity.h"

namespace qv::security {

// Owns one gnutls_certificate_credentials_t holding the identity's certificate and key.
class GnuTLSCredentials {
 public:
  static std::expected<GnuTLSCredentials, TLSIdentityFailure> make(const TLSIdentity& identity);

  GnuTLSCredentials(GnuTLSCredentials&& other) noexcept : native_(std::exchange(other.native_, nullptr)) {}
  GnuTLSCredentials& operator=(GnuTLSCredentials&& other) noexcept {
    if (this != &other) {
      release();
      native_ = std::exchange(other.native_, nullptr);
    }
    return *this;
  }
  GnuTLSCredentials(const GnuTLSCredentials&) = delete;
  GnuTLSCredentials& operator=(const GnuTLSCredentials&) = delete;
  ~GnuTLSCredentials() { release(); }

  // For gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, native()); stays owned by this object.
  gnutls_certificate_credentials_t native() const { return native_; }

 private:
  explicit GnuTLSCredentials(gnutls_certificate_credentials_t native) : native_(native) {}
  void release() {
    if (native_) gnutls_certificate_free_credentials(native_);
    native_ = nullptr;
  }

  gnutls_certificate_credentials_t native_ = nullptr;
};

}  // namespace qv::security
