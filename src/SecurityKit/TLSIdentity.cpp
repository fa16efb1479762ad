// Assembling the TLS identity and loading it into GnuTLS credentials.
#include "SecurityKit/TLSIdentity.h"

#include <gnutls/x509.h>

#include "SecurityKit/GnuTLSCredentials.h"

namespace qv::security {
namespace {

gnutls_datum_t datum(ByteView bytes) {
  return {const_cast<unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size())};
}

TLSIdentityFailure failure(TLSIdentityFailure::Kind kind, int status = 0) { return {kind, static_cast<std::int32_t>(status)}; }

}  // namespace

std::expected<TLSIdentity, TLSIdentityFailure> DeviceTLSIdentity::make(const DeviceKeyPair& pair,
                                                                       std::string_view commonName) {
  const auto* exportable = dynamic_cast<const ExportableKeyPair*>(&pair);
  if (!exportable) return std::unexpected(failure(TLSIdentityFailure::Kind::invalidPrivateKey));
  auto privateKey = exportable->signingPrivateKeyDer();
  auto certificate = SelfSignedCertificate::make(pair, commonName);
  if (!certificate) {
    return std::unexpected(failure(certificate.error() == CertificateError::invalidPublicKey
                                       ? TLSIdentityFailure::Kind::invalidPublicKey
                                       : TLSIdentityFailure::Kind::signingFailed));
  }
  TLSIdentity identity{std::move(*certificate), std::move(privateKey)};
  // The listener must be able to take it: check the pairing once here, where the failure can be reported.
  QV_TRY_VOID(GnuTLSCredentials::make(identity));
  return identity;
}

std::expected<GnuTLSCredentials, TLSIdentityFailure> GnuTLSCredentials::make(const TLSIdentity& identity) {
  gnutls_x509_crt_t certificate = nullptr;
  if (gnutls_x509_crt_init(&certificate) < 0) return std::unexpected(failure(TLSIdentityFailure::Kind::certificateRejected));
  const auto certificateData = datum(identity.certificate.span());
  const int imported = gnutls_x509_crt_import(certificate, &certificateData, GNUTLS_X509_FMT_DER);
  gnutls_x509_crt_deinit(certificate);
  if (imported < 0) return std::unexpected(failure(TLSIdentityFailure::Kind::certificateRejected, imported));

  gnutls_certificate_credentials_t native = nullptr;
  if (const int status = gnutls_certificate_allocate_credentials(&native); status < 0)
    return std::unexpected(failure(TLSIdentityFailure::Kind::identityNotAssembled, status));
  GnuTLSCredentials credentials(native);
  const auto keyData = datum(identity.privateKey.reveal());
  // Refuses a key that does not match the certificate's public key.
  const int status = gnutls_certificate_set_x509_key_mem2(native, &certificateData, &keyData, GNUTLS_X509_FMT_DER,
                                                          nullptr, GNUTLS_PKCS_PLAIN);
  if (status < 0) {
    const auto kind = status == GNUTLS_E_CERTIFICATE_KEY_MISMATCH ? TLSIdentityFailure::Kind::identityNotAssembled
                                                                  : TLSIdentityFailure::Kind::invalidPrivateKey;
    return std::unexpected(failure(kind, status));
  }
  return credentials;
}

}  // namespace qv::security
