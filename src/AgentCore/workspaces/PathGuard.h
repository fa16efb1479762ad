// The single gate between a device's path text and a place inside a shared folder: the text is
// normalised, resolved through symbolic links against the workspace root, kept inside it and checked
// against the workspace's access rules. The I/O that follows is contained again at the open (every
// file primitive opens beneath the root's descriptor), so a link swapped in after this check cannot
// lead outside either.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FileService/WorkspaceStorage.h"
#include "domain/Workspace.h"
#include "domain/WorkspacePath.h"

namespace qv::agent {

class PathGuard {
 public:
  // One available workspace as the registry hands it out.
  struct Root {
    domain::WorkspaceID workspace;
    // The root folder with its links already resolved.
    std::filesystem::path url;
    domain::AccessPolicy policy;

    // The lexical location of `path`: the root with the path's components appended.
    std::filesystem::path location(const domain::WorkspacePath& path) const;

    friend bool operator==(const Root&, const Root&) = default;
  };

  explicit PathGuard(std::shared_ptr<const files::FileSystemProbing> fileSystem) : fileSystem_(std::move(fileSystem)) {}

  // The device's text (empty: the root) as the lexical path inside the root. Fails, in this order, with
  // malformedPath, rootUnavailable, outsideWorkspace (after links are resolved) and, when writing,
  // readOnly unless both the lexical and the resolved path are writable.
  std::expected<domain::WorkspacePath, domain::WorkspaceError> resolve(std::string_view text, const Root& root,
                                                                       bool forWriting) const;
  bool allowsWriting(const domain::WorkspacePath& path, const Root& root) const;
  // The components of `url` below the root once links are resolved on both; none when outside.
  std::optional<std::vector<std::string>> workspaceComponents(const std::filesystem::path& url, const Root& root) const;

  // The path's components with links resolved; a tail that does not exist yet is kept as written
  // after its nearest existing ancestor is resolved. A dangling link on the way is followed to where
  // it points, so a link to a place outside that does not exist yet still leads outside.
  std::vector<std::string> resolvedComponents(const std::filesystem::path& url) const;

 private:
  // As the kernel's own limit on links in one path.
  static constexpr int maximumLinks = 40;
  std::vector<std::string> resolvedComponents(const std::filesystem::path& url, int linksFollowed) const;
  // The resolved components of `candidate` below the root; none when it is not the root or below it.
  std::optional<std::vector<std::string>> relativeResolved(const std::filesystem::path& candidate,
                                                           const Root& root) const;
  bool writable(const std::vector<std::string>& lexical, const std::vector<std::string>& resolved,
                const Root& root) const;

  std::shared_ptr<const files::FileSystemProbing> fileSystem_;
};

// Components of a standardised path, without the "/" root.
std::vector<std::string> pathComponents(const std::filesystem::path& url);

}  // namespace qv::agent
