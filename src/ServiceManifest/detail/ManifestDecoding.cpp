// Failures of the publisher documents' own rules.
#include "ServiceManifest/detail/ManifestDecoding.h"

#include "ServiceManifest/ManifestDate.h"

namespace qv::manifest::detail {

DecodeError corrupted(DecodePath& path, std::string_view key, std::string message) {
  DecodePath::Segment segment(path, key);
  return path.decodeError(std::move(message));
}

DecodeResult readDate(const Json& object, std::string_view key, Timestamp& out, DecodePath& path) {
  const auto found = object.find(key);
  DecodePath::Segment segment(path, key);
  if (found == object.end() || found->is_null())
    return std::unexpected(path.decodeError("missing required key"));
  return decodeManifestDate(*found, out, path);
}

DecodeResult requireObject(const Json& json, DecodePath& path) {
  if (!json.is_object()) return std::unexpected(coding::mismatch(path, "object", json));
  return {};
}

}  // namespace qv::manifest::detail
