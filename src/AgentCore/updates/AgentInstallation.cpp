// The per-user install's folders and its `current` link.
#include "AgentCore/updates/AgentInstallation.h"

#include <cstdlib>
#include <system_error>

#include "core/Coder.h"
#include "core/Uuid.h"
#include "platform/posix/SystemCalls.h"

namespace qv::agent {

QV_RECORD(BundleVersionFile, identifier, version)

namespace fs = std::filesystem;

std::optional<AgentInstallation> AgentInstallation::containing(const fs::path& executable) {
  const auto bin = executable.parent_path();
  const auto version = bin.parent_path();
  const auto versions = version.parent_path();
  if (executable.filename() != executableName || bin.filename() != "bin" || versions.filename() != "versions")
    return std::nullopt;
  AgentInstallation installation(versions.parent_path());
  std::error_code error;
  if (!fs::is_symlink(installation.currentLink(), error)) return std::nullopt;
  return installation;
}

std::optional<AgentInstallation> AgentInstallation::running() {
  std::error_code error;
  const auto executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return containing(executable);
}

const AppInfo& AgentInstallation::runningApp() {
  static const AppInfo app = [] {
    AppInfo facts = AppInfo::current();
    std::error_code error;
    const auto executable = fs::read_symlink("/proc/self/exe", error);
    if (error || !containing(executable)) return facts;
    if (auto file = versionFile(executable.parent_path().parent_path()); file && !file->version.empty())
      facts.version = file->version;
    return facts;
  }();
  return app;
}

std::optional<fs::path> AgentInstallation::standardRoot() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
    return fs::path(data) / "quorvantel-agent";
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
    return fs::path(home) / ".local/share/quorvantel-agent";
  return std::nullopt;
}

fs::path AgentInstallation::launchPath() const {
  return executable(currentLink());
}

std::optional<fs::path> AgentInstallation::currentVersion() const {
  std::error_code error;
  const auto target = fs::read_symlink(currentLink(), error);
  if (error) return std::nullopt;
  auto folder = target.is_absolute() ? target : root_ / target;
  if (!fs::is_directory(folder, error)) return std::nullopt;
  return folder;
}

std::expected<void, std::string> AgentInstallation::switchCurrent(const fs::path& versionFolder) const {
  // Relative, so that the install can be moved as a whole.
  const auto target = fs::path("versions") / versionFolder.filename();
  const auto fresh = root_ / (".current-" + Uuid::random().text());
  std::error_code error;
  fs::create_symlink(target, fresh, error);
  if (error) return std::unexpected(error.message());
  if (auto renamed = platform::posix::rename(fresh, currentLink()); !renamed) {
    fs::remove(fresh, error);
    return std::unexpected(renamed.error().errorCode().message());
  }
  return {};
}

fs::path AgentInstallation::executable(const fs::path& versionFolder) {
  return versionFolder / "bin" / std::string(executableName);
}

std::expected<BundleVersionFile, std::string> AgentInstallation::versionFile(const fs::path& versionFolder) {
  const auto text = platform::posix::readWholeFile(versionFolder / "version.json");
  if (!text) return std::unexpected("the bundle has no readable version.json");
  auto file = decodeText<BundleVersionFile>(*text);
  if (!file) return std::unexpected("the bundle has no readable version.json");
  return std::move(*file);
}

}  // namespace qv::agent
