// Version texts, their order, and audience matching.
#include "ServiceManifest/ProductVersion.h"

#include <charconv>
#include <vector>

#include "ServiceManifest/detail/ManifestDecoding.h"
#include "core/Coder.h"

namespace qv::manifest {
namespace {

std::optional<std::int64_t> number(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  for (const char character : piece)
    if (character < '0' || character > '9') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ProductVersion> ProductVersion::parse(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    pieces.push_back(
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces.size() != 2 && pieces.size() != 3) return std::nullopt;
  ProductVersion version;
  std::int64_t* const fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t index = 0; index < pieces.size(); ++index) {
    const auto value = number(pieces[index]);
    if (!value) return std::nullopt;
    *fields[index] = *value;
  }
  return version;
}

std::string ProductVersion::description() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

DecodeResult decodeValue(const Json& json, ProductVersion& out, const CodingContext&, DecodePath& path) {
  if (!json.is_string()) return std::unexpected(coding::mismatch(path, "string", json));
  const auto& text = json.get_ref<const Json::string_t&>();
  const auto version = ProductVersion::parse(text);
  if (!version) return std::unexpected(path.decodeError("Не версия продукта: " + text));
  out = *version;
  return {};
}

bool ManifestAudience::includes(ManifestPlatform platform, const ProductVersion& version) const {
  if (platforms && !platforms->contains(platform)) return false;
  if (minVersion && version < *minVersion) return false;
  if (maxVersion && version > *maxVersion) return false;
  return true;
}

DecodeResult decodeValue(const Json& json, ManifestAudience& out, const CodingContext& context,
                         DecodePath& path) {
  QV_TRY_VOID(detail::requireObject(json, path));
  ManifestAudience audience;
  const auto platforms = json.find("platforms");
  if (platforms != json.end() && !platforms->is_null()) {
    DecodePath::Segment segment(path, "platforms");
    if (!platforms->is_array()) return std::unexpected(coding::mismatch(path, "array", *platforms));
    EnumSet<ManifestPlatform> set;
    for (std::size_t index = 0; index < platforms->size(); ++index) {
      const auto& name = (*platforms)[index];
      if (!name.is_string()) {
        DecodePath::Segment element(path, index);
        return std::unexpected(coding::mismatch(path, "string", name));
      }
      if (const auto platform = fromRaw<ManifestPlatform>(name.get_ref<const Json::string_t&>()))
        set.insert(*platform);
    }
    audience.platforms = set;
  }
  QV_TRY_VOID(detail::readOptional(json, "minVersion", audience.minVersion, context, path));
  QV_TRY_VOID(detail::readOptional(json, "maxVersion", audience.maxVersion, context, path));
  out = std::move(audience);
  return {};
}

}  // namespace qv::manifest
