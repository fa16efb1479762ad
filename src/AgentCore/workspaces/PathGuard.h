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

  // What the caller is about to do with the place. Changing the tree (delete, trash, move away or
  // onto, duplicate or extract onto) also changes what lies below the place, so it is refused when any
  // read-only rule lies at or below it, not only when the place itself is read-only.
  using Use = files::PathUse;

  explicit PathGuard(std::shared_ptr<const files::FileSystemProbing> fileSystem) : fileSystem_(std::move(fileSystem)) {}

  // The device's text (empty: the root) as the lexical path inside the root. Fails, in this order, with
  // malformedPath, rootUnavailable, outsideWorkspace (after links are resolved, and also for a place
  // that cannot be looked at) and, unless reading, readOnly unless both the lexical and the resolved
  // path are writable (and, for changing the tree, hold no read-only rule below them).
  std::expected<domain::WorkspacePath, domain::WorkspaceError> resolve(std::string_view text,
                                                                       const Root& root, Use use) const;
  std::expected<domain::WorkspacePath, domain::WorkspaceError> resolve(std::string_view text,
                                                                       const Root& root,
                                                                       bool forWriting) const {
    return resolve(text, root, forWriting ? Use::writing : Use::reading);
  }
  bool allowsWriting(const domain::WorkspacePath& path, const Root& root) const;
  // The components of `url` below the root once links are resolved on both; none when outside.
  std::optional<std::vector<std::string>> workspaceComponents(const std::filesystem::path& url, const Root& root) const;

  // The path's components with links resolved; a tail that does not exist yet is kept as written
  // after its nearest existing ancestor is resolved. A dangling link on the way is followed to where
  // it points, so a link to a place outside that does not exist yet still leads outside. A place that
  // cannot be looked at (any failure but a missing name) gives no components, which no root holds.
  std::vector<std::string> resolvedComponents(const std::filesystem::path& url) const;

  // The mode of a path under a policy. On a volume that ignores letter case, read-only rules match
  // without regard to it (two spellings reach one folder there); writable rules always match exactly,
  // so folding can only narrow.
  static domain::AccessMode mode(const domain::AccessPolicy& policy,
                                 const std::vector<std::string>& components, bool foldCase);
  // Whether a read-only rule covers the path or lies anywhere below it.
  static bool holdsReadOnlyPart(const domain::AccessPolicy& policy,
                                const std::vector<std::string>& components, bool foldCase);

 private:
  // As the kernel's own limit on links in one path.
  static constexpr int maximumLinks = 40;
  std::vector<std::string> resolvedComponents(const std::filesystem::path& url, int linksFollowed) const;
  // The resolved components of `candidate` below the root; none when it is not the root or below it.
  std::optional<std::vector<std::string>> relativeResolved(const std::filesystem::path& candidate,
                                                           const Root& root) const;
  bool permits(const std::vector<std::string>& lexical, const std::vector<std::string>& resolved,
               const Root& root, Use use) const;

  std::shared_ptr<const files::FileSystemProbing> fileSystem_;
};

// Components of a standardised path, without the "/" root.
std::vector<std::string> pathComponents(const std::filesystem::path& url);

}  // namespace qv::agent
