// Reading the releases on offer: https archives with a well-formed digest.
#include "ServiceManifest/ManifestRelease.h"

#include "ServiceManifest/detail/ManifestDecoding.h"
#include "core/Coder.h"
#include "core/Text.h"

namespace qv::manifest {
namespace {

bool isHttps(const domain::Url& url) {
  return url.scheme() && text::lower(*url.scheme()) == "https";
}

bool isLowercaseDigest(const std::string& text) {
  if (text.size() != 64) return false;
  for (const char character : text)
    if (!((character >= '0' && character <= '9') || (character >= 'a' && character <= 'f'))) return false;
  return true;
}

}  // namespace

DecodeResult decodeValue(const Json& json, ManifestRelease& out, const CodingContext& context,
                         DecodePath& path) {
  QV_TRY_VOID(detail::requireObject(json, path));
  ManifestRelease release;
  QV_TRY_VOID(detail::readRequired(json, "platform", release.platform, context, path));
  QV_TRY_VOID(detail::readRequired(json, "version", release.version, context, path));
  QV_TRY_VOID(detail::readRequired(json, "sha256", release.sha256, context, path));
  release.minimumSystem = detail::readForgiving<ProductVersion>(json, "minimumSystem", context, path);
  release.notes = detail::readForgiving<domain::Url>(json, "notes", context, path);
  if (release.notes && !isHttps(*release.notes)) release.notes.reset();
  QV_TRY_VOID(detail::readRequired(json, "url", release.url, context, path));
  if (!isHttps(release.url))
    return std::unexpected(detail::corrupted(path, "url", "обновление качается только по https"));
  if (!isLowercaseDigest(release.sha256))
    return std::unexpected(
        detail::corrupted(path, "sha256", "sha256 — шестьдесят четыре шестнадцатеричных знака"));
  out = std::move(release);
  return {};
}

}  // namespace qv::manifest
