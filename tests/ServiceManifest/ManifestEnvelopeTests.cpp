// The signed envelope: what makes it malformed and the order in which verification refuses.
#include <gtest/gtest.h>

#include <string>

#include "ServiceManifest/ManifestEnvelope.h"
#include "SignedEnvelopes.h"
#include "core/Coder.h"

namespace qv::manifest {
namespace {

using qv::test::TestSigningKey;

using namespace envelopes;

class ManifestVerification : public ::testing::Test {
 protected:
  std::optional<ManifestError> refusal(const Bytes& data,
                                       std::optional<std::int64_t> floor = std::nullopt) const {
    const auto result = verifier.verify(data, floor);
    if (result) return std::nullopt;
    return result.error();
  }

  TestSigningKey publisher;
  TestSigningKey stranger;
  ManifestVerifier verifier{
      {{{"stage-2025-03", publisher.publicKey()}, {"short", Bytes::fromText("31 bytes")}}}, "stage"};
};

TEST_F(ManifestVerification, MalformedEnvelopes) {
  const auto signature = publisher.sign(body(1));
  const std::string bodyBase64 = base64Encode(Bytes::fromText(body(1)).span());
  const std::string signatureBase64 = base64Encode(signature.span());
  const std::string signature63 = base64Encode(std::span(signature.begin(), 63));
  const std::string signature65 = base64Encode(Bytes(std::vector<std::uint8_t>(65, 1)).span());
  const std::string broken = signatureBase64.substr(0, 20) + "\n" + signatureBase64.substr(20);
  const auto text = [](const std::string& keyID, const std::string& bodyText,
                       const std::string& signatureText) {
    return R"({"keyId": ")" + keyID + R"(", "body": ")" + bodyText + R"(", "signature": ")" + signatureText +
           "\"}";
  };
  for (const std::string& data :
       {text("", bodyBase64, signatureBase64), text("stage-2025-03", "", signatureBase64),
        text("stage-2025-03", bodyBase64, signature63), text("stage-2025-03", bodyBase64, signature65),
        text("stage-2025-03", bodyBase64, "\\n" + signatureBase64), text("stage-2025-03", bodyBase64, broken),
        std::string(R"({"keyId": "stage-2025-03", "body": 5, "signature": "AA=="})"), std::string("[]"),
        std::string("not json")})
    EXPECT_EQ(refusal(Bytes::fromText(data)), ManifestError(ManifestErrorCase::malformedEnvelope{})) << data;
  EXPECT_FALSE(refusal(Bytes::fromText(text("stage-2025-03", bodyBase64, signatureBase64))));
}

TEST_F(ManifestVerification, RefusalsInOrder) {
  const struct {
    const char* name;
    Bytes data;
    std::optional<std::int64_t> floor;
    std::optional<ManifestError> expected;
  } cases[] = {
      {"unknown key id, before any signature work",
       envelope("prod-2025-03", body(1), Bytes(std::vector<std::uint8_t>(64))),
       {},
       ManifestErrorCase::unknownKeyID{"prod-2025-03"}},
      {"key of 31 bytes",
       signedEnvelope(body(1), publisher, "short"),
       {},
       ManifestErrorCase::malformedPublisherKey{"short"}},
      {"another key under a known id",
       signedEnvelope(body(1), stranger),
       {},
       ManifestErrorCase::invalidSignature{}},
      {"unsigned body that would not decode",
       envelope("stage-2025-03", "garbage", publisher.sign("other")),
       {},
       ManifestErrorCase::invalidSignature{}},
      {"signed body with version 0",
       signedEnvelope(body(0), publisher),
       {},
       ManifestErrorCase::malformedBody{}},
      {"no contour", signedEnvelope(body(1, "null"), publisher), {}, ManifestErrorCase::foreignContour{}},
      {"another contour",
       signedEnvelope(body(1, R"("production")"), publisher),
       {},
       ManifestErrorCase::foreignContour{"production"}},
      {"below the floor", signedEnvelope(body(8), publisher), 9, ManifestErrorCase::outdatedVersion{8, 9}},
      {"at the floor", signedEnvelope(body(9), publisher), 9, {}},
      {"above the floor", signedEnvelope(body(10), publisher), 9, {}},
      {"no floor", signedEnvelope(body(1), publisher), {}, {}},
  };
  for (const auto& test : cases) EXPECT_EQ(refusal(test.data, test.floor), test.expected) << test.name;
}

TEST_F(ManifestVerification, TamperedBodyIsRefused) {
  const std::string original = body(3);
  auto tampered = original;
  tampered.replace(tampered.find("3,"), 1, "4");
  EXPECT_EQ(refusal(envelope("stage-2025-03", tampered, publisher.sign(original))),
            ManifestError(ManifestErrorCase::invalidSignature{}));
}

TEST(ManifestVerifierWithoutContour, AcceptsAnyContour) {
  TestSigningKey key;
  const ManifestVerifier verifier{{{{"k", key.publicKey()}}}, std::nullopt};
  for (const std::string& contour : {std::string("null"), std::string(R"("production")")}) {
    const auto text = body(2, contour);
    EXPECT_TRUE(verifier.verify(envelope("k", text, key.sign(text)), std::nullopt)) << contour;
  }
}

}  // namespace
}  // namespace qv::manifest
