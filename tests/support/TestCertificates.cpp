// Self-signed test certificates made with GnuTLS.
#include "support/TestCertificates.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <ctime>
#include <stdexcept>

#include "SecurityKit/GnuTLSMemory.h"
#include "SecurityKit/PinnedVerification.h"

namespace qv::testing {

namespace {

void check(int result, const char* what) {
  if (result < 0) throw std::runtime_error(std::string(what) + ": " + gnutls_strerror(result));
}

qv::Bytes take(gnutls_datum_t& datum) {
  qv::Bytes bytes(std::span<const std::uint8_t>(datum.data, datum.size));
  security::freeGnuTLS(datum.data);
  return bytes;
}

}  // namespace

TestIdentity makeTestIdentity(TestKeyKind kind, const std::string& commonName) {
  gnutls_x509_privkey_t key = nullptr;
  gnutls_x509_crt_t certificate = nullptr;
  check(gnutls_x509_privkey_init(&key), "key init");
  switch (kind) {
    case TestKeyKind::p256:
      check(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
            "P-256 key");
      break;
    case TestKeyKind::p384:
      check(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP384R1), 0),
            "P-384 key");
      break;
    case TestKeyKind::rsa:
      check(gnutls_x509_privkey_generate(key, GNUTLS_PK_RSA, 2048, 0), "RSA key");
      break;
  }
  check(gnutls_x509_crt_init(&certificate), "certificate init");
  check(gnutls_x509_crt_set_version(certificate, 3), "version");
  const unsigned char serial[] = {0x01, 0x02, 0x03};
  check(gnutls_x509_crt_set_serial(certificate, serial, sizeof serial), "serial");
  const std::time_t now = std::time(nullptr);
  check(gnutls_x509_crt_set_activation_time(certificate, now - 3600), "activation");
  check(gnutls_x509_crt_set_expiration_time(certificate, now + 86400), "expiration");
  check(gnutls_x509_crt_set_dn_by_oid(certificate, GNUTLS_OID_X520_COMMON_NAME, 0, commonName.data(),
                                      static_cast<unsigned>(commonName.size())),
        "common name");
  check(gnutls_x509_crt_set_key(certificate, key), "key");
  check(gnutls_x509_crt_sign2(certificate, certificate, key, GNUTLS_DIG_SHA256, 0), "sign");
  gnutls_datum_t certificateDer{nullptr, 0};
  gnutls_datum_t keyDer{nullptr, 0};
  check(gnutls_x509_crt_export2(certificate, GNUTLS_X509_FMT_DER, &certificateDer), "export certificate");
  check(gnutls_x509_privkey_export2_pkcs8(key, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN, &keyDer),
        "export key");
  auto identity = std::make_shared<transport::quic::TlsIdentity>();
  identity->certificateDer = take(certificateDer);
  qv::Bytes keyBytes = take(keyDer);
  identity->privateKeyDer = qv::SecretBytes(keyBytes.span());
  gnutls_x509_crt_deinit(certificate);
  gnutls_x509_privkey_deinit(key);
  TestIdentity result;
  result.publicKey = security::PinnedVerification::publicKey(identity->certificateDer.span()).value_or(qv::Bytes{});
  result.identity = std::move(identity);
  return result;
}

std::shared_ptr<const transport::quic::TlsIdentity> withForeignKey(const TestIdentity& certificateOf,
                                                                   const TestIdentity& keyOf) {
  auto identity = std::make_shared<transport::quic::TlsIdentity>();
  identity->certificateDer = certificateOf.identity->certificateDer;
  identity->privateKeyDer = qv::SecretBytes(keyOf.identity->privateKeyDer.reveal());
  return identity;
}

}  // namespace qv::testing
