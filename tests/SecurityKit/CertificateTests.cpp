// The DER encoder, the self-signed certificate as OpenSSL and GnuTLS read it, pinning and the TLS identity.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "SecurityKit/GnuTLSCredentials.h"
#include "SecurityKit/PinnedVerification.h"
#include "SecurityKit/SelfSignedCertificate.h"
#include "SecurityKit/TLSIdentity.h"
#include "SecurityTesting.h"

namespace qv::security {
namespace {

using namespace testing;
using Octets = std::vector<std::uint8_t>;

struct X509Deleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Certificate = std::unique_ptr<X509, X509Deleter>;

Certificate parse(const qv::Bytes& der) {
  const unsigned char* cursor = der.begin();
  Certificate certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  if (certificate && cursor != der.end()) return nullptr;
  return certificate;
}

std::string commonNameOf(X509* certificate) {
  char text[512] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, text, sizeof text);
  return text;
}

// An RSA certificate made with OpenSSL: a leaf whose key is not a P-256 point.
qv::Bytes rsaCertificate() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
  Certificate certificate(X509_new());
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
  X509_set_pubkey(certificate.get(), key.get());
  X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("rsa"), -1, -1, 0);
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get()));
  X509_sign(certificate.get(), key.get(), EVP_sha256());
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate.get(), &der);
  qv::Bytes bytes(std::span<const std::uint8_t>(der, static_cast<std::size_t>(length)));
  OPENSSL_free(der);
  return bytes;
}

TEST(Der, LengthsAtTheirBoundaries) {
  const std::pair<std::size_t, Octets> cases[] = {
      {0, {0x00}}, {127, {0x7F}}, {128, {0x81, 0x80}}, {255, {0x81, 0xFF}}, {256, {0x82, 0x01, 0x00}}, {65536, {0x83, 0x01, 0x00, 0x00}}};
  for (const auto& [length, expected] : cases) EXPECT_EQ(der::length(length), expected) << length;
}

TEST(Der, IntegersAndIdentifiers) {
  EXPECT_EQ(der::unsignedInteger(hex("0000123456").span()), (Octets{0x02, 0x03, 0x12, 0x34, 0x56}));
  EXPECT_EQ(der::unsignedInteger(hex("80").span()), (Octets{0x02, 0x02, 0x00, 0x80}));
  EXPECT_EQ(der::unsignedInteger(hex("0000000000000000").span()), (Octets{0x02, 0x01, 0x00}));
  EXPECT_EQ(der::objectIdentifier({1, 2, 840, 10045, 3, 1, 7}), hex("06082a8648ce3d030107").data);
  EXPECT_EQ(der::objectIdentifier({1, 2, 840, 10045, 4, 3, 2}), hex("06082a8648ce3d040302").data);
}

TEST(SelfSignedCertificate, ParsesAndVerifiesWithItsOwnKey) {
  const auto pair = SoftwareKeyPair::generate();
  const auto id = deviceID(pair->signingPublicKey().span()).rawValue;
  const auto der = SelfSignedCertificate::make(*pair, id);
  ASSERT_TRUE(der);
  const auto certificate = parse(*der);
  ASSERT_TRUE(certificate);
  EXPECT_EQ(X509_get_version(certificate.get()), 2);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(certificate.get()), X509_get_issuer_name(certificate.get())), 0);
  EXPECT_EQ(commonNameOf(certificate.get()), id);
  EXPECT_EQ(X509_verify(certificate.get(), X509_get0_pubkey(certificate.get())), 1);
  ASN1_TIME* start = ASN1_TIME_new();
  ASN1_TIME_set_string(start, "200101000000Z");
  ASN1_TIME* end = ASN1_TIME_new();
  ASN1_TIME_set_string(end, "491231235959Z");
  EXPECT_EQ(ASN1_TIME_compare(X509_get0_notBefore(certificate.get()), start), 0);
  EXPECT_EQ(ASN1_TIME_compare(X509_get0_notAfter(certificate.get()), end), 0);
  ASN1_TIME_free(start);
  ASN1_TIME_free(end);
  for (const int nid : {NID_basic_constraints, NID_key_usage}) {
    const int index = X509_get_ext_by_NID(certificate.get(), nid, -1);
    ASSERT_GE(index, 0);
    EXPECT_EQ(X509_EXTENSION_get_critical(X509_get_ext(certificate.get(), index)), 1);
  }
  EXPECT_EQ(X509_get_key_usage(certificate.get()), static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE));
  EXPECT_EQ(X509_check_ca(certificate.get()), 0);
  EXPECT_EQ(PinnedVerification::publicKey(der->span()), pair->signingPublicKey());

  // Everything but the signature is fixed by the key and the name.
  const auto again = SelfSignedCertificate::make(*pair, id);
  const auto tbs = [](const qv::Bytes& bytes) {
    const auto certificate = parse(bytes);
    unsigned char* out = nullptr;
    const int length = i2d_re_X509_tbs(certificate.get(), &out);
    qv::Bytes result(std::span<const std::uint8_t>(out, static_cast<std::size_t>(length)));
    OPENSSL_free(out);
    return result;
  };
  EXPECT_EQ(tbs(*der), tbs(*again));
}

TEST(SelfSignedCertificate, NamesOfEveryLengthAcrossTheDerBoundaries) {
  const auto pair = fixedPair(scalarA, scalarB);
  for (std::size_t length = 90; length <= 300; ++length) {
    const std::string name(length, 'n');
    const auto der = SelfSignedCertificate::make(*pair, name);
    ASSERT_TRUE(der);
    const auto certificate = parse(*der);
    ASSERT_TRUE(certificate) << length;
    EXPECT_EQ(commonNameOf(certificate.get()), name);
    EXPECT_EQ(X509_verify(certificate.get(), X509_get0_pubkey(certificate.get())), 1) << length;
  }
}

TEST(SelfSignedCertificate, RefusesBadKeysAndSigners) {
  int calls = 0;
  const SelfSignedCertificate::Signer counting = [&calls](ByteView) -> std::expected<qv::Bytes, CertificateError> {
    ++calls;
    return qv::Bytes(std::vector<std::uint8_t>(63, 1));
  };
  auto compressed = hex(publicA);
  compressed.data[0] = 0x02;
  for (const auto& key : {qv::Bytes(hex(publicA).span().first(64)), compressed, [] {
         auto longer = hex(publicA);
         longer.data.push_back(0);
         return longer;
       }()})
    EXPECT_EQ(SelfSignedCertificate::make(key.span(), "x", counting).error(), CertificateError::invalidPublicKey);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(SelfSignedCertificate::make(hex(publicA).span(), "x", counting).error(), CertificateError::signingFailed);
  EXPECT_EQ(calls, 1);
}

TEST(PinnedVerification, Verdicts) {
  const auto pair = SoftwareKeyPair::generate();
  const auto other = SoftwareKeyPair::generate();
  const auto leaf = *SelfSignedCertificate::make(*pair, "leaf");
  const auto key = pair->signingPublicKey();
  auto changed = key;
  changed.data[10] ^= 1;
  const auto rsa = rsaCertificate();
  EXPECT_EQ(PinnedVerification::verify({}, key.span()), PinnedVerdict::emptyChain);
  EXPECT_EQ(PinnedVerification::verify({leaf}, key.span()), PinnedVerdict::matched);
  EXPECT_EQ(PinnedVerification::verify({leaf, qv::Bytes{1, 2}}, key.span()), PinnedVerdict::matched);
  EXPECT_EQ(PinnedVerification::verify({leaf}, changed.span()), PinnedVerdict::keyMismatch);
  EXPECT_EQ(PinnedVerification::verify({rsa}, key.span()), PinnedVerdict::malformedCertificate);
  EXPECT_EQ(PinnedVerification::verify({qv::Bytes{0x30, 0x00}}, key.span()), PinnedVerdict::malformedCertificate);

  EXPECT_EQ(PinnedVerification::match({}, {key}), (PinnedMatch{PinnedVerdict::emptyChain, std::nullopt}));
  EXPECT_EQ(PinnedVerification::match({leaf}, {}), (PinnedMatch{PinnedVerdict::keyMismatch, key}));
  EXPECT_EQ(PinnedVerification::match({leaf}, {qv::Bytes(key.span().first(64)), other->signingPublicKey(), key}),
            (PinnedMatch{PinnedVerdict::matched, key}));
  EXPECT_EQ(PinnedVerification::match({rsa}, {key}), (PinnedMatch{PinnedVerdict::malformedCertificate, std::nullopt}));
}

TEST(ServerPinning, Verdicts) {
  const auto pair = SoftwareKeyPair::generate();
  const auto leaf = *SelfSignedCertificate::make(*pair, "node");
  const auto pinned = ServerPinning::fingerprint(pair->signingPublicKey().span());
  EXPECT_EQ(pinned.size(), 32u);
  EXPECT_EQ(ServerPinning::fingerprintOfCertificate(leaf.span()), pinned);
  EXPECT_EQ(ServerPinning::verify({}, pinned.span()), ServerPinningVerdict::emptyChain);
  EXPECT_EQ(ServerPinning::verify({leaf, qv::Bytes{7}}, pinned.span()), ServerPinningVerdict::matched);
  EXPECT_EQ(ServerPinning::verify({qv::Bytes{7}}, pinned.span()), ServerPinningVerdict::malformedCertificate);
  EXPECT_EQ(ServerPinning::verify({leaf}, pinned.span().first(31)), ServerPinningVerdict::fingerprintMismatch);
  // The fingerprint is SHA-256 of the key's subject public key info, as OpenSSL encodes it.
  const auto certificate = parse(leaf);
  unsigned char* spki = nullptr;
  const int length = i2d_PUBKEY(X509_get0_pubkey(certificate.get()), &spki);
  unsigned char digest[32];
  EVP_Digest(spki, static_cast<std::size_t>(length), digest, nullptr, EVP_sha256(), nullptr);
  OPENSSL_free(spki);
  EXPECT_EQ(pinned, qv::Bytes(std::span<const std::uint8_t>(digest, 32)));
}

TEST(DeviceTLSIdentity, LoadsIntoGnuTLS) {
  const auto pair = SoftwareKeyPair::generate();
  const auto id = deviceID(pair->signingPublicKey().span()).rawValue;
  const auto identity = DeviceTLSIdentity::make(*pair, id);
  ASSERT_TRUE(identity);
  EXPECT_EQ(PinnedVerification::publicKey(identity->certificate.span()), pair->signingPublicKey());
  auto credentials = GnuTLSCredentials::make(*identity);
  ASSERT_TRUE(credentials);
  EXPECT_NE(credentials->native(), nullptr);

  // A key that does not belong to the certificate is refused.
  const auto stranger = SoftwareKeyPair::generate();
  const TLSIdentity mismatched{identity->certificate, stranger->signingPrivateKeyDer()};
  EXPECT_EQ(GnuTLSCredentials::make(mismatched).error().kind, TLSIdentityFailure::Kind::identityNotAssembled);
  const TLSIdentity garbage{qv::Bytes{1, 2, 3}, pair->signingPrivateKeyDer()};
  EXPECT_EQ(GnuTLSCredentials::make(garbage).error().kind, TLSIdentityFailure::Kind::certificateRejected);
}

}  // namespace
}  // namespace qv::security
