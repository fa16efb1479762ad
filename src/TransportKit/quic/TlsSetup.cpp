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

bool setPriorities(gnutls_session_t session) {
  struct Cache {
    gnutls_priority_t priority = nullptr;
    Cache() {
      if (gnutls_priority_init(&priority, priorities, nullptr) != 0) priority = nullptr;
    }
    ~Cache() {
      if (priority) gnutls_priority_deinit(priority);
    }
  };
  static const Cache cache;
  return cache.priority && gnutls_priority_set(session, cache.priority) == 0;
}

std::vector<qv::Bytes> peerChain(gnutls_session_t session) {
  std::vector<qv::Bytes> chain;
  if (gnutls_certificate_type_get(session) != GNUTLS_CRT_X509) return chain;
  unsigned int count = 0;
  const gnutls_datum_t* certificates = gnutls_certificate_get_peers(session, &count);
  for (unsigned int index = 0; certificates && index < count; ++index) {
    chain.emplace_back(std::span<const std::uint8_t>(certificates[index].data, certificates[index].size));
  }
  return chain;
}

void randomBytes(std::uint8_t* destination, std::size_t length) {
  QV_PRECONDITION(gnutls_rnd(GNUTLS_RND_RANDOM, destination, length) == 0);
}

bool isLoadable(const std::shared_ptr<const TlsIdentity>& identity) {
  if (!identity) return false;
  Credentials credentials;
  return credentials.load(*identity);
}

std::shared_ptr<const TlsIdentity> transportIdentity(const security::TLSIdentity& identity) {
  auto made = std::make_shared<TlsIdentity>();
  made->certificateDer = identity.certificate;
  made->privateKeyDer = qv::SecretBytes(identity.privateKey.reveal());
  return made;
}

}  // namespace qv::transport::quic::detail
