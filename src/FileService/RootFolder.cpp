// Opening items beneath a workspace's root folder.
#include "FileService/RootFolder.h"

#include <fcntl.h>

#include <cerrno>

#include "FileService/GitControlNames.h"
#include "platform/posix/SystemCalls.h"

namespace qv::files {

namespace posix = platform::posix;
namespace Case = FileAccessFailureCase;

namespace {

FileAccessFailure beneathFailure(const posix::SystemError& error) {
  if (error.code == EXDEV) return Case::outsideWorkspace{};
  return classify(error);
}

// The components of `path` below `root`, both absolute paths the kernel reported; none when `path`
// is not inside `root`.
std::optional<std::vector<std::string>> componentsBelow(std::string_view root, std::string_view path) {
  if (root == "/") root = "";
  if (path.size() < root.size() || path.substr(0, root.size()) != root) return std::nullopt;
  std::string_view rest = path.substr(root.size());
  if (!rest.empty() && rest.front() != '/') return std::nullopt;
  std::vector<std::string> components;
  while (!rest.empty()) {
    rest.remove_prefix(1);
    const auto slash = rest.find('/');
    const auto piece = rest.substr(0, slash);
    if (!piece.empty()) components.emplace_back(piece);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  return components;
}

// A folder holding HEAD, objects and refs, at `relative` beneath the root: git runs what lies in it.
bool isGitDirectoryBeneath(int root, const std::string& relative) {
  const std::string prefix = relative.empty() ? std::string() : relative + "/";
  return posix::openBeneath(root, prefix + "objects", O_PATH | O_DIRECTORY).has_value() &&
         posix::openBeneath(root, prefix + "refs", O_PATH | O_DIRECTORY).has_value() &&
         posix::openBeneath(root, prefix + "HEAD", O_PATH).has_value();
}

// Whether the folder at `components` below the root, or any folder on the way to it, is git's own.
bool liesInGitControl(int root, const std::vector<std::string>& components) {
  std::string relative;
  if (isGitDirectoryBeneath(root, relative)) return true;
  for (const auto& component : components) {
    if (isGitControlName(component)) return true;
    relative = relative.empty() ? component : relative + "/" + component;
    if (isGitDirectoryBeneath(root, relative)) return true;
  }
  return false;
}

}  // namespace

bool isValidComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

FileResult<std::shared_ptr<const RootFolder>> RootFolder::open(const std::filesystem::path& path) {
  auto descriptor = posix::open(path, O_PATH | O_DIRECTORY);
  if (!descriptor) {
    if (descriptor.error().code == ENOTDIR) return std::unexpected(Case::notADirectory{});
    return std::unexpected(classify(descriptor.error()));
  }
  return std::make_shared<const RootFolder>(std::move(*descriptor), path);
}

FileLocation FileLocation::parent() const {
  FileLocation copy = *this;
  if (!copy.components.empty()) copy.components.pop_back();
  return copy;
}

FileLocation FileLocation::appending(std::string name) const {
  FileLocation copy = *this;
  copy.components.push_back(std::move(name));
  return copy;
}

std::string FileLocation::relativePath() const {
  if (components.empty()) return ".";
  std::string path;
  for (const auto& component : components) {
    if (!path.empty()) path += '/';
    path += component;
  }
  return path;
}

std::filesystem::path FileLocation::displayPath() const {
  std::filesystem::path path = root ? root->path() : std::filesystem::path();
  for (const auto& component : components) path /= component;
  return path;
}

bool FileLocation::hasValidComponents() const {
  for (const auto& component : components)
    if (!isValidComponent(component)) return false;
  return root != nullptr;
}

FileResult<posix::UniqueFd> FileLocation::open(int flags, mode_t mode, posix::Beneath resolution) const {
  if (!hasValidComponents()) return std::unexpected(Case::outsideWorkspace{});
  auto descriptor = posix::openBeneath(root->descriptor(), relativePath(), flags, mode, resolution);
  if (!descriptor) return std::unexpected(beneathFailure(descriptor.error()));
  return std::move(*descriptor);
}

FileResult<bool> FileLocation::exists() const {
  auto item = open(O_PATH);
  if (item) return true;
  if (qv::is<Case::missing>(item.error())) return false;
  return std::unexpected(item.error());
}

FileResult<FileLocation::Parent> FileLocation::openParent() const {
  if (!hasValidComponents()) return std::unexpected(Case::outsideWorkspace{});
  if (isRoot()) return std::unexpected(Case::permissionDenied{});
  auto folder = parent().open(O_PATH | O_DIRECTORY);
  if (!folder) {
    if (auto* io = qv::as<Case::io>(folder.error()); io && io->code == ENOTDIR)
      return std::unexpected(Case::missing{});
    return std::unexpected(folder.error());
  }
  return Parent{std::move(*folder), name()};
}

FileResult<FileLocation::Parent> FileLocation::openParentForChange() const {
  auto parent = QV_TRY(openParent());
  auto rootPath = posix::pathOfDescriptor(root->descriptor());
  if (!rootPath) return std::unexpected(classify(rootPath.error()));
  auto folderPath = posix::pathOfDescriptor(parent.folder.get());
  if (!folderPath) return std::unexpected(classify(folderPath.error()));
  auto below = componentsBelow(*rootPath, *folderPath);
  if (!below) return std::unexpected(Case::outsideWorkspace{});
  if (isGitControlName(parent.name) || liesInGitControl(root->descriptor(), *below))
    return std::unexpected(Case::permissionDenied{});
  return parent;
}

FileResult<FileLocation> FileLocation::resolved() const {
  if (!hasValidComponents()) return std::unexpected(Case::outsideWorkspace{});
  auto rootPath = posix::pathOfDescriptor(root->descriptor());
  if (!rootPath) return std::unexpected(classify(rootPath.error()));
  auto item = open(O_PATH);
  std::string keptName;
  if (!item) {
    if (!qv::is<Case::missing>(item.error()) || isRoot()) return std::unexpected(item.error());
    item = parent().open(O_PATH | O_DIRECTORY);
    if (!item) return std::unexpected(item.error());
    keptName = name();
  }
  auto itemPath = posix::pathOfDescriptor(item->get());
  if (!itemPath) return std::unexpected(classify(itemPath.error()));
  auto below = componentsBelow(*rootPath, *itemPath);
  // openat2 kept the item beneath the root; a path outside it means the root moved meanwhile.
  if (!below) return std::unexpected(Case::outsideWorkspace{});
  if (!keptName.empty()) below->push_back(std::move(keptName));
  return FileLocation{root, std::move(*below)};
}

}  // namespace qv::files
