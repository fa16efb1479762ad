// The user's trash as the desktop keeps it: the home trash ($XDG_DATA_HOME/Trash) for items on the
// home's volume, a ".Trash-<uid>" folder at the top of any other volume, each item in "files" with its
// origin and time in "info/<name>.trashinfo", so a desktop file manager can put it back.
#pragma once

#include <filesystem>
#include <string_view>

#include "FileService/FileAccessFailure.h"

namespace qv::files {

class Trash {
 public:
  // The trash of the current user, from XDG_DATA_HOME or HOME.
  static Trash forCurrentUser();
  explicit Trash(std::filesystem::path homeTrash) : homeTrash_(std::move(homeTrash)) {}

  // Moves `name` out of the open folder `folder` into the trash of its volume; nothing is copied
  // between volumes. `shownPath` is the item's absolute path, recorded for restoring.
  FileResult<void> moveToTrash(int folder, std::string_view name) const;

  const std::filesystem::path& homeTrash() const { return homeTrash_; }

 private:
  std::filesystem::path homeTrash_;
};

}  // namespace qv::files
