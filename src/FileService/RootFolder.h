// A workspace's root folder held open, and locations inside it. Every file primitive reaches its items
// through the root's descriptor with openat2(RESOLVE_BENEATH): a path, or a symbolic link swapped in
// between a check and its use, can never lead outside the root.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FileService/FileAccessFailure.h"
#include "platform/posix/FileSystemCalls.h"
#include "platform/posix/UniqueFd.h"

namespace qv::files {

class RootFolder {
 public:
  // Opens the folder (following links in `path`, which is the owner's own choice of folder).
  static FileResult<std::shared_ptr<const RootFolder>> open(const std::filesystem::path& path);

  int descriptor() const { return descriptor_.get(); }
  // The path the root was opened at; for showing and for comparisons, never for reaching items.
  const std::filesystem::path& path() const { return path_; }

  RootFolder(platform::posix::UniqueFd descriptor, std::filesystem::path path)
      : descriptor_(std::move(descriptor)), path_(std::move(path)) {}

 private:
  platform::posix::UniqueFd descriptor_;
  std::filesystem::path path_;
};

// An item inside a root, by its components below it (none for the root itself). Components are
// single names: never empty, ".", ".." nor holding "/" or NUL; a location that breaks this is refused
// as outsideWorkspace by every operation.
struct FileLocation {
  std::shared_ptr<const RootFolder> root;
  std::vector<std::string> components;

  bool isRoot() const { return components.empty(); }
  // The last component, empty for the root.
  std::string name() const { return components.empty() ? std::string() : components.back(); }
  // The root's parent is the root.
  FileLocation parent() const;
  FileLocation appending(std::string name) const;
  // "a/b", or "." for the root: relative to the root's descriptor.
  std::string relativePath() const;
  // The root's path with the components appended; for showing only.
  std::filesystem::path displayPath() const;
  bool hasValidComponents() const;

  // Opens the item beneath the root. EXDEV (the path leads out) is outsideWorkspace.
  FileResult<platform::posix::UniqueFd> open(
      int flags, mode_t mode = 0,
      platform::posix::Beneath resolution = platform::posix::Beneath::followingLinks) const;

  // The open folder holding the item (links in the folder's path followed beneath the root) and the
  // item's name in it. The root has no parent: permissionDenied.
  struct Parent {
    platform::posix::UniqueFd folder;
    std::string name;
  };
  FileResult<Parent> openParent() const;
  // The parent opened for a change to the item. The folder's real path, once open, is looked at again:
  // a ".git" name on it (or as the item's name) or a git directory at or above it is permissionDenied,
  // so a link swapped into the path after the workspace check cannot lead a write into git's files.
  FileResult<Parent> openParentForChange() const;

  // Whether anything is there, links followed (a dangling link is nothing).
  FileResult<bool> exists() const;

  // The same item with every symbolic link in its path resolved, still inside the root. When the item
  // itself does not exist, its folder is resolved and its name kept.
  FileResult<FileLocation> resolved() const;

  friend bool operator==(const FileLocation& a, const FileLocation& b) {
    return a.root == b.root && a.components == b.components;
  }
};

// Whether a single name may be used as a path component.
bool isValidComponent(std::string_view name);

}  // namespace qv::files
