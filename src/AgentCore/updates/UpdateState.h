// The self-update's states and failures, and the one update the publisher offers this build.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "ServiceManifest/ManifestRelease.h"
#include "ServiceManifest/ProductBuild.h"
#include "ServiceManifest/ProductVersion.h"
#include "ServiceManifest/ServiceManifest.h"
#include "core/Variant.h"
#include "domain/Url.h"

namespace qv::agent {

struct AvailableUpdate {
  manifest::ProductVersion version;
  // Always https.
  domain::Url url;
  // 64 lower-case hexadecimal digits.
  std::string sha256;
  std::optional<domain::Url> notes;

  static AvailableUpdate of(const manifest::ManifestRelease& release);

  friend bool operator==(const AvailableUpdate&, const AvailableUpdate&) = default;
};

// Fetched, proven, unpacked and verified; waiting for the install.
struct ReadyUpdate {
  AvailableUpdate update;
  // The unpacked version folder.
  std::filesystem::path bundle;

  friend bool operator==(const ReadyUpdate&, const ReadyUpdate&) = default;
};

// No text of its own: the settings word each case.
namespace UpdateFailureCase {
QV_UNIT_CASE(insecureSource)
struct downloadFailed {
  static constexpr std::string_view caseName = "downloadFailed";
  std::string detail;
  friend bool operator==(const downloadFailed&, const downloadFailed&) = default;
};
QV_UNIT_CASE(digestMismatch)
struct unpackFailed {
  static constexpr std::string_view caseName = "unpackFailed";
  std::string detail;
  friend bool operator==(const unpackFailed&, const unpackFailed&) = default;
};
struct notSigned {
  static constexpr std::string_view caseName = "notSigned";
  std::string detail;
  friend bool operator==(const notSigned&, const notSigned&) = default;
};
struct differentApp {
  static constexpr std::string_view caseName = "differentApp";
  std::string found;
  std::string expected;
  friend bool operator==(const differentApp&, const differentApp&) = default;
};
// The signing key ids; none where there is none.
struct differentTeam {
  static constexpr std::string_view caseName = "differentTeam";
  std::optional<std::string> found;
  std::optional<std::string> expected;
  friend bool operator==(const differentTeam&, const differentTeam&) = default;
};
struct differentVersion {
  static constexpr std::string_view caseName = "differentVersion";
  std::optional<std::string> found;
  manifest::ProductVersion expected;
  friend bool operator==(const differentVersion&, const differentVersion&) = default;
};
struct tooLarge {
  static constexpr std::string_view caseName = "tooLarge";
  std::int64_t limit = 0;
  friend bool operator==(const tooLarge&, const tooLarge&) = default;
};
struct installFailed {
  static constexpr std::string_view caseName = "installFailed";
  std::string detail;
  friend bool operator==(const installFailed&, const installFailed&) = default;
};
// Sessions a restart would end.
struct sessionsActive {
  static constexpr std::string_view caseName = "sessionsActive";
  std::int64_t count = 0;
  friend bool operator==(const sessionsActive&, const sessionsActive&) = default;
};
QV_UNIT_CASE(nothingToRollBackTo)
}  // namespace UpdateFailureCase

using UpdateFailure =
    std::variant<UpdateFailureCase::insecureSource, UpdateFailureCase::downloadFailed,
                 UpdateFailureCase::digestMismatch, UpdateFailureCase::unpackFailed, UpdateFailureCase::notSigned,
                 UpdateFailureCase::differentApp, UpdateFailureCase::differentTeam,
                 UpdateFailureCase::differentVersion, UpdateFailureCase::tooLarge, UpdateFailureCase::installFailed,
                 UpdateFailureCase::sessionsActive, UpdateFailureCase::nothingToRollBackTo>;

namespace UpdateStateCase {
// At start, with no manifest or no known build, and after a rollback.
QV_UNIT_CASE(unknown)
QV_UNIT_CASE(upToDate)
struct available {
  static constexpr std::string_view caseName = "available";
  AvailableUpdate update;
  friend bool operator==(const available&, const available&) = default;
};
struct downloading {
  static constexpr std::string_view caseName = "downloading";
  AvailableUpdate update;
  friend bool operator==(const downloading&, const downloading&) = default;
};
struct ready {
  static constexpr std::string_view caseName = "ready";
  ReadyUpdate update;
  friend bool operator==(const ready&, const ready&) = default;
};
struct installing {
  static constexpr std::string_view caseName = "installing";
  ReadyUpdate update;
  friend bool operator==(const installing&, const installing&) = default;
};
// In place; the old code runs until the relaunch.
struct installed {
  static constexpr std::string_view caseName = "installed";
  AvailableUpdate update;
  friend bool operator==(const installed&, const installed&) = default;
};
// The update concerned, none when the failure concerns no offered update.
struct failed {
  static constexpr std::string_view caseName = "failed";
  std::optional<AvailableUpdate> update;
  UpdateFailure failure;
  friend bool operator==(const failed&, const failed&) = default;
};
}  // namespace UpdateStateCase

using UpdateState = std::variant<UpdateStateCase::unknown, UpdateStateCase::upToDate, UpdateStateCase::available,
                                 UpdateStateCase::downloading, UpdateStateCase::ready, UpdateStateCase::installing,
                                 UpdateStateCase::installed, UpdateStateCase::failed>;

namespace UpdateAvailability {

// The highest release for this computer's platform newer than the running build whose system floor the
// system meets; the first listed among equals. Never a downgrade.
std::optional<AvailableUpdate> update(const std::optional<manifest::ServiceManifest>& manifest,
                                      const manifest::ProductBuild& build, const manifest::ProductVersion& system);

}  // namespace UpdateAvailability

namespace ArtifactDigest {

// The file's SHA-256 as 64 lower-case hexadecimal digits, read in 1 MiB pieces; the system's words
// when it cannot be read.
std::expected<std::string, std::string> sha256(const std::filesystem::path& file);
// Exact text comparison; an unreadable file does not match.
bool matches(const std::filesystem::path& file, const std::string& sha256);

}  // namespace ArtifactDigest

}  // namespace qv::agent
