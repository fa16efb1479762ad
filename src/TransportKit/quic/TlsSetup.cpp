// GnuTLS credentials, the peer's leaf key and random bytes for the QUIC layer.
#include "TransportKit/quic/TlsSetup.h"

#include <gnutls/crypto.h>
#include <gnutls/x509.h>

#include <algorithm>

#include "core/Error.h"

namespace qv::transport::quic::detail {

namespace {

gnutls_datum_t datumOf(std::span<const std::uint8_t> bytes) {
  return gnutls_datum_t{const_cast<unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size())};
}

// GnuTLS gives coordinates as big integers that may carry a leading zero or lack leading zero bytes.
bool appendCoordinate(std::vector<std::uint8_t>& out, const gnutls_datum_t& coordinate) {
  std::span<const std::uint8_t> bytes(coordinate.data, coordinate.size);
  while (!bytes.empty() && bytes.front() == 0) bytes = bytes.subspan(1);
  if (bytes.size() > 32) return false;
  out.insert(out.end(), 32 - bytes.size(), 0);
  out.insert(out.end(), bytes.begin(), bytes.end());
  return true;
}

}  // namespace

Credentials::Credentials() { QV_PRECONDITION(gnutls_certificate_allocate_credentials(&credentials_) == 0); }

Credentials::~Credentials() { gnutls_certificate_free_credentials(credentials_); }

bool Credentials::load(const TlsIdentity& identity, bool allowForeignKey) {
  gnutls_x509_crt_t certificate = nullptr;
  gnutls_x509_privkey_t key = nullptr;
  bool loaded = false;
  if (gnutls_x509_crt_init(&certificate) == 0 && gnutls_x509_privkey_init(&key) == 0) {
    gnutls_datum_t certificateDatum = datumOf(identity.certificateDer.span());
    gnutls_datum_t keyDatum = datumOf(identity.privateKeyDer.reveal());
    if (gnutls_x509_crt_import(certificate, &certificateDatum, GNUTLS_X509_FMT_DER) == 0 &&
        gnutls_x509_privkey_import2(key, &keyDatum, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN) == 0) {
      if (allowForeignKey) gnutls_certificate_set_flags(credentials_, GNUTLS_CERTIFICATE_SKIP_KEY_CERT_MATCH);
      loaded = gnutls_certificate_set_x509_key(credentials_, &certificate, 1, key) == 0;
    }
  }
  if (key) gnutls_x509_privkey_deinit(key);
  if (certificate) gnutls_x509_crt_deinit(certificate);
  return loaded;
}

std::optional<qv::Bytes> p256KeyOfCertificate(std::span<const std::uint8_t> der) {
  gnutls_x509_crt_t certificate = nullptr;
  if (gnutls_x509_crt_init(&certificate) != 0) return std::nullopt;
  std::optional<qv::Bytes> key;
  gnutls_datum_t datum = datumOf(der);
  gnutls_ecc_curve_t curve = GNUTLS_ECC_CURVE_INVALID;
  gnutls_datum_t x{nullptr, 0};
  gnutls_datum_t y{nullptr, 0};
  if (gnutls_x509_crt_import(certificate, &datum, GNUTLS_X509_FMT_DER) == 0 &&
      gnutls_x509_crt_get_pk_algorithm(certificate, nullptr) == GNUTLS_PK_ECDSA &&
      gnutls_x509_crt_get_pk_ecc_raw(certificate, &curve, &x, &y) == 0 && curve == GNUTLS_ECC_CURVE_SECP256R1) {
    std::vector<std::uint8_t> point{0x04};
    if (appendCoordinate(point, x) && appendCoordinate(point, y)) key = qv::Bytes(std::move(point));
  }
  gnutls_free(x.data);
  gnutls_free(y.data);
  gnutls_x509_crt_deinit(certificate);
  return key;
}

std::optional<qv::Bytes> peerLeafKey(gnutls_session_t session) {
  if (gnutls_certificate_type_get(session) != GNUTLS_CRT_X509) return std::nullopt;
  unsigned int count = 0;
  const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
  if (chain == nullptr || count == 0) return std::nullopt;
  return p256KeyOfCertificate(std::span<const std::uint8_t>(chain[0].data, chain[0].size));
}

bool keysEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  std::uint8_t difference = 0;
  for (std::size_t index = 0; index < a.size(); ++index) difference |= a[index] ^ b[index];
  return difference == 0;
}

void randomBytes(std::uint8_t* destination, std::size_t length) {
  QV_PRECONDITION(gnutls_rnd(GNUTLS_RND_RANDOM, destination, length) == 0);
}

}  // namespace qv::transport::quic::detail
