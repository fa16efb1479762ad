// The publisher's date rule.
#include "ServiceManifest/ManifestDate.h"

#include "core/Coder.h"
#include "core/Iso8601.h"

namespace qv::manifest {

std::optional<Timestamp> parseManifestDate(std::string_view text) {
  if (auto date = parseIso8601(text, Iso8601Form::extended)) return date;
  return parseIso8601(text, Iso8601Form::extendedWithFraction);
}

DecodeResult decodeManifestDate(const Json& json, Timestamp& out, DecodePath& path) {
  if (!json.is_string()) return std::unexpected(coding::mismatch(path, "string", json));
  const auto& text = json.get_ref<const Json::string_t&>();
  const auto date = parseManifestDate(text);
  if (!date) return std::unexpected(path.decodeError("Не время ISO 8601: " + text));
  out = *date;
  return {};
}

}  // namespace qv::manifest
