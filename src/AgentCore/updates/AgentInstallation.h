// Where a per-user install of the agent lives: one folder per version, a `current` link naming the one
// that starts, and the version file each carries.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "ServiceManifest/ProductVersion.h"
#include "core/AppInfo.h"

namespace qv::agent {

// version.json of a version folder.
struct BundleVersionFile {
  std::string identifier;
  // The short version, as "0.2" or "0.2.0"; read by ProductVersion::parse.
  std::string version;

  friend bool operator==(const BundleVersionFile&, const BundleVersionFile&) = default;
};

class AgentInstallation {
 public:
  static constexpr std::string_view executableName = "quorvantel-agent";
  static constexpr std::string_view defaultIdentifier = "com.korvell.quorvantel.agent";

  explicit AgentInstallation(std::filesystem::path root) : root_(std::move(root)) {}

  // The install the executable (links resolved) belongs to: it lies at
  // <root>/versions/<version>/bin/quorvantel-agent and <root>/current is a link. None for a build tree.
  static std::optional<AgentInstallation> containing(const std::filesystem::path& executable);
  // The install of the running process, from /proc/self/exe.
  static std::optional<AgentInstallation> running();
  // This build's facts with the version of the version folder the process runs from, as its version.json
  // says: one executable may be installed as any version. Outside an install, the compiled facts.
  static const AppInfo& runningApp();
  // $XDG_DATA_HOME/quorvantel-agent, by default ~/.local/share/quorvantel-agent.
  static std::optional<std::filesystem::path> standardRoot();

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path versions() const { return root_ / "versions"; }
  std::filesystem::path currentLink() const { return root_ / "current"; }
  // The executable reached through `current`: the path that keeps naming the running version.
  std::filesystem::path launchPath() const;
  // The version folder `current` names; none when the link is missing or names nothing.
  std::optional<std::filesystem::path> currentVersion() const;
  // Points `current` at a folder of `versions()` with one rename of a new link over it.
  std::expected<void, std::string> switchCurrent(const std::filesystem::path& versionFolder) const;

  static std::filesystem::path executable(const std::filesystem::path& versionFolder);
  // The folder's version.json; the failure's words when it is unreadable or malformed.
  static std::expected<BundleVersionFile, std::string> versionFile(
      const std::filesystem::path& versionFolder);

 private:
  std::filesystem::path root_;
};

}  // namespace qv::agent
