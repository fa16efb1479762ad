// Repository files reached beneath the workspace root's descriptor.
#include "AgentCore/git/RepositoryFiles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "FileService/HiddenSibling.h"
#include "FileService/NodeOperations.h"
#include "FileService/RootFolder.h"
#include "core/Text.h"
#include "platform/posix/FileSystemCalls.h"
#include "platform/posix/SystemCalls.h"

namespace qv::agent {

namespace posix = platform::posix;

namespace {

// The item at the git layer's path, beneath the workspace root.
std::expected<files::FileLocation, int> locate(const RepositoryScope& scope, const std::string& path) {
  const auto& top = scope.repository.root;
  if (!path.starts_with(top) || path.size() <= top.size() || path[top.size()] != '/') {
    return std::unexpected(EACCES);
  }
  auto components = scope.workspaceComponents(std::string_view(path).substr(top.size() + 1));
  if (!components || components->empty()) return std::unexpected(EACCES);
  auto root = files::RootFolder::open(scope.root.url);
  if (!root) return std::unexpected(EACCES);
  files::FileLocation location{std::move(*root), std::move(*components)};
  if (!location.hasValidComponents()) return std::unexpected(EACCES);
  return location;
}

int errorNumber(const files::FileAccessFailure& failure) {
  if (std::holds_alternative<files::FileAccessFailureCase::missing>(failure)) return ENOENT;
  if (const auto* io = std::get_if<files::FileAccessFailureCase::io>(&failure))
    return io->code > 0 ? io->code : EIO;
  return EACCES;
}

std::expected<void, int> replaceWhole(const files::FileLocation& location, const Bytes& contents) {
  auto parent = location.openParent();
  if (!parent) return std::unexpected(errorNumber(parent.error()));
  const int folder = parent->folder.get();
  mode_t mode = 0644;
  if (auto existing = posix::statAt(folder, parent->name); existing && S_ISREG(existing->st_mode)) {
    mode = existing->st_mode & 07777;
  }
  const auto sibling = files::hiddenSiblingName(parent->name, ".tmp");
  auto file = posix::openBeneath(folder, sibling, O_WRONLY | O_CREAT | O_EXCL, 0600,
                                 posix::Beneath::notFollowingLastLink);
  if (!file) return std::unexpected(file.error().code);
  auto written = posix::writeAll(file->get(), contents.span());
  if (written && ::fchmod(file->get(), mode) != 0)
    written = std::unexpected(posix::SystemError{errno, "fchmod"});
  if (written) written = posix::renameAt(folder, sibling, folder, parent->name);
  if (!written) {
    (void)posix::unlinkAt(folder, sibling);
    return std::unexpected(written.error().code);
  }
  return {};
}

}  // namespace

git::ConflictResolver::Read readingBeneathRoot(RepositoryScope scope) {
  return [scope = std::move(scope)](const std::string& path) -> std::expected<Bytes, int> {
    auto location = locate(scope, path);
    if (!location) return std::unexpected(location.error());
    auto file = location->open(O_RDONLY);
    if (!file) return std::unexpected(errorNumber(file.error()));
    auto text = posix::readAll(file->get());
    if (!text) return std::unexpected(text.error().code);
    return Bytes::fromText(*text);
  };
}

git::LargeFileStorageReader::Contents readingTextBeneathRoot(RepositoryScope scope) {
  return
      [read = readingBeneathRoot(std::move(scope))](const std::string& path) -> std::optional<std::string> {
        auto bytes = read(path);
        if (!bytes) return std::nullopt;
        std::string text(bytes->asText());
        if (!text::isValidUtf8(text)) return std::nullopt;
        return text;
      };
}

git::ConflictResolver::Write writingBeneathRoot(RepositoryScope scope) {
  return
      [scope = std::move(scope)](const Bytes& contents, const std::string& path) -> std::expected<void, int> {
        auto location = locate(scope, path);
        if (!location) return std::unexpected(location.error());
        return replaceWhole(*location, contents);
      };
}

git::DiscardWriter::Remove removingBeneathRoot(RepositoryScope scope) {
  return [scope = std::move(scope)](const std::string& path) -> std::expected<void, int> {
    auto location = locate(scope, path);
    if (!location) return std::unexpected(location.error());
    auto parent = location->openParent();
    if (!parent) return std::unexpected(errorNumber(parent.error()));
    auto removed = files::removeTree(parent->folder.get(), parent->name);
    if (!removed) return std::unexpected(errorNumber(removed.error()));
    return {};
  };
}

}  // namespace qv::agent
