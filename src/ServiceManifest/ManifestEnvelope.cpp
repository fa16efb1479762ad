// Parsing the envelope and verifying what it carries.
#include "ServiceManifest/ManifestEnvelope.h"

#include "SecurityKit/Crypto.h"
#include "core/Coder.h"

namespace qv::manifest {
namespace {

std::optional<std::string> stringMember(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get_ref<const Json::string_t&>();
}

std::optional<ManifestEnvelope> read(const Bytes& data) {
  const auto json = parseJson(std::string_view(reinterpret_cast<const char*>(data.begin()), data.size()));
  if (!json || !json->is_object()) return std::nullopt;
  auto keyID = stringMember(*json, "keyId");
  const auto body = stringMember(*json, "body");
  const auto signature = stringMember(*json, "signature");
  if (!keyID || !body || !signature || keyID->empty()) return std::nullopt;
  auto bodyBytes = base64Decode(*body);
  auto signatureBytes = base64Decode(*signature);
  if (!bodyBytes || bodyBytes->empty() || !signatureBytes ||
      signatureBytes->size() != security::crypto::ed25519SignatureLength)
    return std::nullopt;
  return ManifestEnvelope{std::move(*keyID), std::move(*bodyBytes), std::move(*signatureBytes)};
}

}  // namespace

std::expected<ManifestEnvelope, ManifestError> ManifestEnvelope::parse(const Bytes& data) {
  auto envelope = read(data);
  if (!envelope) return std::unexpected(ManifestErrorCase::malformedEnvelope{});
  return std::move(*envelope);
}

std::expected<ServiceManifest, ManifestError> ManifestVerifier::verify(
    const ManifestEnvelope& envelope, std::optional<std::int64_t> floor) const {
  const auto key = publisherKeys.key(envelope.keyID);
  if (!key) return std::unexpected(ManifestErrorCase::unknownKeyID{envelope.keyID});
  if (!security::crypto::isEd25519PublicKey(key->span()))
    return std::unexpected(ManifestErrorCase::malformedPublisherKey{envelope.keyID});
  if (!security::crypto::verifyEd25519(key->span(), envelope.body.span(), envelope.signature.span()))
    return std::unexpected(ManifestErrorCase::invalidSignature{});
  auto decoded = ServiceManifest::decode(envelope.body);
  if (!decoded) return std::unexpected(ManifestErrorCase::malformedBody{});
  auto& manifest = *decoded;
  if (contour && manifest.contour != contour)
    return std::unexpected(ManifestErrorCase::foreignContour{manifest.contour});
  if (floor && manifest.version < *floor)
    return std::unexpected(ManifestErrorCase::outdatedVersion{manifest.version, *floor});
  return manifest;
}

std::expected<ServiceManifest, ManifestError> ManifestVerifier::verify(
    const Bytes& data, std::optional<std::int64_t> floor) const {
  const auto envelope = read(data);
  if (!envelope) return std::unexpected(ManifestErrorCase::malformedEnvelope{});
  return verify(*envelope, floor);
}

}  // namespace qv::manifest
