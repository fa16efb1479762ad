// The XDG user folders as standard folders.
#include "FileService/SystemFolders.h"

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace qv::files {

using domain::FolderRole;

namespace {

std::filesystem::path fromEnvironment(const char* name, const std::filesystem::path& fallback) {
  const char* value = std::getenv(name);
  if (value != nullptr && *value == '/') return value;
  return fallback;
}

// One value of user-dirs.dirs: "$HOME/Desktop" or an absolute path in double quotes.
std::optional<std::filesystem::path> userDirectory(std::string_view value, const std::filesystem::path& home) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  value = value.substr(1, value.size() - 2);
  std::string path;
  for (std::size_t index = 0; index < value.size(); ++index) {
    if (value[index] == '\\' && index + 1 < value.size()) {
      path += value[++index];
      continue;
    }
    path += value[index];
  }
  if (path.starts_with("$HOME")) return home.string() + path.substr(5);
  if (path.starts_with("/")) return std::filesystem::path(path);
  return std::nullopt;
}

}  // namespace

std::string canonicalFolderPath(const std::filesystem::path& folder) {
  std::error_code error;
  auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, error), error);
  if (error) canonical = folder.lexically_normal();
  std::string text = canonical.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

SystemFolders::Environment SystemFolders::Environment::current() {
  const char* homeValue = std::getenv("HOME");
  const std::filesystem::path home = homeValue != nullptr && *homeValue != '\0' ? homeValue : "/";
  return Environment{home, fromEnvironment("XDG_CONFIG_HOME", home / ".config"),
                     fromEnvironment("XDG_DATA_HOME", home / ".local/share")};
}

void SystemFolders::add(const std::filesystem::path& folder, FolderRole role) {
  rolesByPath_.insert_or_assign(canonicalFolderPath(folder), role);
}

SystemFolders SystemFolders::make(const Environment& environment) {
  const std::map<std::string_view, FolderRole> keys = {
      {"XDG_DOCUMENTS_DIR", FolderRole::documents}, {"XDG_DOWNLOAD_DIR", FolderRole::downloads},
      {"XDG_DESKTOP_DIR", FolderRole::desktop},     {"XDG_PICTURES_DIR", FolderRole::pictures},
      {"XDG_MUSIC_DIR", FolderRole::music},         {"XDG_VIDEOS_DIR", FolderRole::movies},
      {"XDG_PUBLICSHARE_DIR", FolderRole::publicShare},
  };
  std::map<FolderRole, std::filesystem::path> configured = {{FolderRole::desktop, environment.home / "Desktop"}};
  std::ifstream file(environment.configHome / "user-dirs.dirs");
  for (std::string line; std::getline(file, line);) {
    const auto equals = line.find('=');
    if (line.starts_with("#") || equals == std::string::npos) continue;
    const auto key = keys.find(std::string_view(line).substr(0, equals));
    if (key == keys.end()) continue;
    if (auto path = userDirectory(std::string_view(line).substr(equals + 1), environment.home))
      configured.insert_or_assign(key->second, *path);
  }

  SystemFolders folders;
  const std::string home = canonicalFolderPath(environment.home);
  // In the order of the roles: documents, downloads, desktop, pictures, music, movies, then the
  // application folders, the public folder and the home folder last.
  for (const auto role : {FolderRole::documents, FolderRole::downloads, FolderRole::desktop, FolderRole::pictures,
                          FolderRole::music, FolderRole::movies}) {
    const auto found = configured.find(role);
    // A user folder set to the home folder itself means "not used".
    if (found != configured.end() && canonicalFolderPath(found->second) != home) folders.add(found->second, role);
  }
  folders.add(environment.dataHome / "applications", FolderRole::applications);
  folders.add("/usr/share/applications", FolderRole::applications);
  if (const auto found = configured.find(FolderRole::publicShare);
      found != configured.end() && canonicalFolderPath(found->second) != home)
    folders.add(found->second, FolderRole::publicShare);
  folders.add(environment.home, FolderRole::home);
  return folders;
}

std::optional<FolderRole> SystemFolders::role(const std::filesystem::path& folder) const {
  const auto found = rolesByPath_.find(canonicalFolderPath(folder));
  if (found == rolesByPath_.end()) return std::nullopt;
  return found->second;
}

}  // namespace qv::files
