// Manifest bodies and envelopes signed with test keys.
#include "SignedEnvelopes.h"

#include "core/Coder.h"

namespace qv::manifest::envelopes {

std::string body(std::int64_t version, const std::string& contour, const std::string& extra) {
  return R"({"version": )" + std::to_string(version) +
         R"(, "issuedAt": "2025-03-01T12:00:00Z", "contour": )" + contour + extra + "}";
}

Bytes envelope(const std::string& keyID, const std::string& bodyText, const Bytes& signature) {
  Json json = Json::object();
  json["keyId"] = keyID;
  json["body"] = base64Encode(Bytes::fromText(bodyText).span());
  json["signature"] = base64Encode(signature.span());
  return Bytes::fromText(*dumpJson(json));
}

Bytes signedEnvelope(const std::string& bodyText, const qv::test::TestSigningKey& key,
                     const std::string& keyID) {
  return envelope(keyID, bodyText, key.sign(bodyText));
}

}  // namespace qv::manifest::envelopes
