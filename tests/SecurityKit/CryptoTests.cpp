// Known-answer tests of the primitives and of the protocol's own derivations.
#include <gtest/gtest.h>

#include "SecurityKit/Crypto.h"
#include "SecurityKit/DeviceKeyPair.h"
#include "SecurityTesting.h"
#include "domain/ProtocolLabels.h"

namespace qv::security {
namespace {

using namespace testing;

qv::Bytes repeated(std::uint8_t byte, std::size_t count) { return qv::Bytes(std::vector<std::uint8_t>(count, byte)); }

TEST(Crypto, ProtocolLabelsArePinned) {
  // Every device derives with these exact bytes.
  EXPECT_EQ(domain::labels::session, "quorvantel/session");
  EXPECT_EQ(domain::labels::pairingIdentifier, "quorvantel/pairing-id/v1");
  EXPECT_EQ(domain::labels::pairingProof, "quorvantel/pairing-proof/v1");
  EXPECT_EQ(domain::labels::channelFingerprint, "quorvantel/channel-fp");
  EXPECT_EQ(domain::labels::notification, "quorvantel/notification");
  EXPECT_EQ(domain::labels::signal, "quorvantel/signal");
  EXPECT_EQ(domain::labels::delegation, "quorvantel/delegation/v1");
}

TEST(Crypto, HkdfRfc5869) {
  // RFC 5869, test cases 1 and 3.
  const auto okm = crypto::hkdfSha256(repeated(0x0b, 22).span(), hex("000102030405060708090a0b0c").span(),
                                      hex("f0f1f2f3f4f5f6f7f8f9").span(), 42);
  ASSERT_TRUE(okm);
  EXPECT_EQ(hexText(okm->reveal()),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  const auto noSalt = crypto::hkdfSha256(repeated(0x0b, 22).span(), {}, {}, 42);
  ASSERT_TRUE(noSalt);
  EXPECT_EQ(hexText(noSalt->reveal()),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(Crypto, HmacRfc4231) {
  // RFC 4231, test cases 1 and 2.
  EXPECT_EQ(hexText(crypto::hmacSha256(repeated(0x0b, 20).span(), crypto::viewOf("Hi There")).span()),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(hexText(crypto::hmacSha256(crypto::viewOf("Jefe"), crypto::viewOf("what do ya want for nothing?")).span()),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Crypto, AesGcmVectors) {
  // The published GCM test cases 13 and 14 (256-bit zero key, zero nonce).
  const auto key = qv::Bytes(std::vector<std::uint8_t>(32, 0));
  const auto nonce = qv::Bytes(std::vector<std::uint8_t>(12, 0));
  const auto empty = crypto::aesGcmSeal(key.span(), nonce.span(), {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(hexText(empty->span()), "530f8afbc74536b9a963b4f1c4cb738b");
  const auto block = crypto::aesGcmSeal(key.span(), nonce.span(), std::vector<std::uint8_t>(16, 0));
  ASSERT_TRUE(block);
  EXPECT_EQ(hexText(block->span()), "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
  const auto opened = crypto::aesGcmOpen(key.span(), nonce.span(), block->span());
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, qv::Bytes(std::vector<std::uint8_t>(16, 0)));
  auto damaged = *block;
  damaged.data[3] ^= 1;
  EXPECT_FALSE(crypto::aesGcmOpen(key.span(), nonce.span(), damaged.span()));
}

TEST(Crypto, EcdsaP256Rfc6979) {
  // RFC 6979 A.2.5: the public key of its private key, and its signature of "sample" with SHA-256.
  EXPECT_EQ(crypto::publicKeyOf(hex(scalarA).span()), hex(publicA));
  const auto signature = hex(
      "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
      "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8");
  EXPECT_TRUE(SignatureVerifier::isValid(signature.span(), crypto::viewOf("sample"), hex(publicA).span()));
  EXPECT_FALSE(SignatureVerifier::isValid(signature.span(), crypto::viewOf("samplE"), hex(publicA).span()));
  // Our own signatures verify under the same rules, and survive the DER round trip.
  const auto ours = crypto::sign(hex(scalarA).span(), crypto::viewOf("sample"));
  ASSERT_TRUE(ours);
  EXPECT_TRUE(SignatureVerifier::isValid(ours->span(), crypto::viewOf("sample"), hex(publicA).span()));
  EXPECT_EQ(crypto::rawSignature(crypto::derSignature(ours->span())->span()), *ours);
}

TEST(Crypto, OwnDerivationsMatchAnIndependentImplementation) {
  // Computed once with Python's cryptography package from the fixed keys of SecurityTesting.h.
  EXPECT_EQ(deviceID(hex(publicA).span()).rawValue, "P65RDKGKH7J6VT3TMJJH67787G");
  EXPECT_EQ(deviceID(hex(publicC).span()).rawValue, "MEK0V51ZB34C4F098EG417B5WR");
  const auto a = fixedPair(scalarC, scalarA);
  const auto b = fixedPair(scalarC, scalarB);
  const auto session = a->sharedSecret(b->agreementPublicKey().span());
  ASSERT_TRUE(session);
  EXPECT_EQ(hexText(session->reveal()), "ab30384b6ae10da0af48513f3024f28b96c38ee1164ab521987a3dea96c23139");
}

TEST(Crypto, ConstantTimeEqual) {
  EXPECT_TRUE(crypto::constantTimeEqual({}, {}));
  EXPECT_TRUE(crypto::constantTimeEqual(hex("0102").span(), hex("0102").span()));
  EXPECT_FALSE(crypto::constantTimeEqual(hex("0102").span(), hex("0103").span()));
  EXPECT_FALSE(crypto::constantTimeEqual(hex("0102").span(), hex("010200").span()));
}

}  // namespace
}  // namespace qv::security
