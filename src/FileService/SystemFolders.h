// The user's standard folders (home, documents, downloads, ...) by their canonical paths, so that a
// listing can mark each one with its role.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "domain/ResourceFile.h"

namespace qv::files {

class SystemFolders {
 public:
  struct Environment {
    std::filesystem::path home;
    // Where user-dirs.dirs lies ($XDG_CONFIG_HOME, else ~/.config).
    std::filesystem::path configHome;
    // $XDG_DATA_HOME, else ~/.local/share.
    std::filesystem::path dataHome;
    static Environment current();
  };

  // Reads the XDG user folders (user-dirs.dirs, Desktop by default), the user's and the system's
  // application folders, and the home folder last. Never fails: a folder not configured has no role.
  static SystemFolders make(const Environment& environment);

  // The role of exactly that folder, both sides compared with links resolved and dot components gone.
  std::optional<domain::FolderRole> role(const std::filesystem::path& folder) const;

  const std::map<std::string, domain::FolderRole>& rolesByPath() const { return rolesByPath_; }

 private:
  void add(const std::filesystem::path& folder, domain::FolderRole role);
  std::map<std::string, domain::FolderRole> rolesByPath_;
};

// The canonical form of a folder path: absolute, links resolved where the path exists, no dot
// components, no trailing slash.
std::string canonicalFolderPath(const std::filesystem::path& folder);

}  // namespace qv::files
