// The update offered to this build, and the digest of a downloaded artifact.
#include "AgentCore/updates/UpdateState.h"

#include <fcntl.h>

#include "FileService/Transfers.h"
#include "contracts/NotificationContracts.h"
#include "platform/posix/SystemCalls.h"

namespace qv::agent {

namespace m = manifest;

AvailableUpdate AvailableUpdate::of(const m::ManifestRelease& release) {
  return {release.version, release.url, release.sha256, release.notes};
}

std::optional<AvailableUpdate> UpdateAvailability::update(const std::optional<m::ServiceManifest>& manifest,
                                                          const m::ProductBuild& build, const m::ProductVersion& system) {
  if (!manifest || build.platform != m::ManifestPlatform::linux) return std::nullopt;
  const m::ManifestRelease* chosen = nullptr;
  for (const auto& release : manifest->releases) {
    if (release.platform != m::ManifestPlatform::linux || !(build.version < release.version)) continue;
    if (release.minimumSystem && system < *release.minimumSystem) continue;
    if (!chosen || chosen->version < release.version) chosen = &release;
  }
  if (!chosen) return std::nullopt;
  return AvailableUpdate::of(*chosen);
}

std::expected<std::string, std::string> ArtifactDigest::sha256(const std::filesystem::path& file) {
  auto descriptor = platform::posix::open(file, O_RDONLY | O_CLOEXEC);
  if (!descriptor) return std::unexpected(descriptor.error().errorCode().message());
  const auto digest = files::UploadSink::sha256(descriptor->get());
  if (!digest) return std::unexpected(digest.error().errorCode().message());
  return contracts::PushToken::hexString(digest->span());
}

bool ArtifactDigest::matches(const std::filesystem::path& file, const std::string& sha256) {
  const auto digest = ArtifactDigest::sha256(file);
  return digest && *digest == sha256;
}

}  // namespace qv::agent
