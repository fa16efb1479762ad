// Lexical normalisation first, then containment on link-resolved components compared byte for byte
// (file names are bytes here), then the access policy on both the lexical and the resolved path.
#include "AgentCore/workspaces/PathGuard.h"

#include <algorithm>

namespace qv::agent {

namespace {
namespace Case = domain::WorkspaceErrorCase;

std::filesystem::path standardised(const std::filesystem::path& url) {
  auto normal = url.lexically_normal();
  // "a/b/" standardises to "a/b/" (an empty last element); drop it so components stay names.
  if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

}  // namespace

std::vector<std::string> pathComponents(const std::filesystem::path& url) {
  std::vector<std::string> components;
  for (const auto& element : standardised(url)) {
    auto name = element.string();
    if (name == "/" || name.empty()) continue;
    components.push_back(std::move(name));
  }
  return components;
}

std::filesystem::path PathGuard::Root::location(const domain::WorkspacePath& path) const {
  auto place = url;
  for (const auto& component : path.components) place /= component;
  return place;
}

std::vector<std::string> PathGuard::resolvedComponents(const std::filesystem::path& url) const {
  return resolvedComponents(url, 0);
}

std::vector<std::string> PathGuard::resolvedComponents(const std::filesystem::path& url, int linksFollowed) const {
  auto current = standardised(url);
  std::filesystem::path missing;
  while (true) {
    if (fileSystem_->exists(current)) {
      auto components = pathComponents(fileSystem_->resolvingSymlinks(current));
      for (const auto& name : missing) components.push_back(name.string());
      return components;
    }
    // A link whose target does not exist yet is not a missing name: the place lies where it points.
    std::error_code error;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(current, error))) {
      auto target = std::filesystem::read_symlink(current, error);
      // Too many links (a loop) or an unreadable one: no components, which no root holds.
      if (error || linksFollowed >= maximumLinks) return {};
      if (target.is_relative()) target = current.parent_path() / target;
      return resolvedComponents(missing.empty() ? target : target / missing, linksFollowed + 1);
    }
    auto parent = current.parent_path();
    if (parent == current || parent.empty()) break;
    missing = missing.empty() ? current.filename() : current.filename() / missing;
    current = parent;
  }
  return pathComponents(url);
}

std::optional<std::vector<std::string>> PathGuard::relativeResolved(const std::filesystem::path& candidate,
                                                                    const Root& root) const {
  auto rootComponents = resolvedComponents(root.url);
  auto components = resolvedComponents(candidate);
  if (components.size() < rootComponents.size()) return std::nullopt;
  // Byte for byte: two names that differ only in Unicode form are two different files here.
  if (!std::equal(rootComponents.begin(), rootComponents.end(), components.begin())) return std::nullopt;
  components.erase(components.begin(), components.begin() + static_cast<std::ptrdiff_t>(rootComponents.size()));
  return components;
}

bool PathGuard::writable(const std::vector<std::string>& lexical, const std::vector<std::string>& resolved,
                         const Root& root) const {
  return root.policy.allowsWriting(lexical) && root.policy.allowsWriting(resolved);
}

std::expected<domain::WorkspacePath, domain::WorkspaceError> PathGuard::resolve(std::string_view text,
                                                                                const Root& root,
                                                                                bool forWriting) const {
  auto normalised = domain::PathNormalizer::normalize(text);
  if (!normalised) return std::unexpected(Case::malformedPath{normalised.error()});
  if (!fileSystem_->exists(root.url)) return std::unexpected(Case::rootUnavailable{root.workspace});
  domain::WorkspacePath path{root.workspace, std::move(*normalised)};
  auto resolved = relativeResolved(root.location(path), root);
  if (!resolved) return std::unexpected(Case::outsideWorkspace{});
  if (forWriting && !writable(path.components, *resolved, root)) {
    return std::unexpected(Case::readOnly{root.workspace});
  }
  return path;
}

bool PathGuard::allowsWriting(const domain::WorkspacePath& path, const Root& root) const {
  auto resolved = relativeResolved(root.location(path), root);
  return resolved && writable(path.components, *resolved, root);
}

std::optional<std::vector<std::string>> PathGuard::workspaceComponents(const std::filesystem::path& url,
                                                                       const Root& root) const {
  return relativeResolved(url, root);
}

}  // namespace qv::agent
