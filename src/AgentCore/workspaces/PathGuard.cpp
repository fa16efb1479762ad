// Lexical normalisation first, then containment on link-resolved components compared byte for byte
// (file names are bytes here), then the access policy on both the lexical and the resolved path.
#include "AgentCore/workspaces/PathGuard.h"

#include <algorithm>

#include "FileService/GitControlNames.h"
#include "core/Text.h"

namespace qv::agent {

namespace {

// A folder holding HEAD, objects and refs: a git directory, wherever it lies (a separate, work-tree or
// submodule git directory as well as ".git").
bool isGitDirectory(const files::FileSystemProbing& fileSystem, const std::filesystem::path& folder) {
  return fileSystem.isDirectory(folder / "objects") && fileSystem.isDirectory(folder / "refs") &&
         fileSystem.exists(folder / "HEAD");
}

// The path is a ".git" folder or file, or lies inside one or inside a git directory (the root included).
bool touchesGitControl(const files::FileSystemProbing& fileSystem, const std::vector<std::string>& components,
                       const std::filesystem::path& root) {
  std::filesystem::path folder = root;
  if (isGitDirectory(fileSystem, folder)) return true;
  for (const auto& component : components) {
    if (files::isGitControlName(component)) return true;
    folder /= component;
    if (isGitDirectory(fileSystem, folder)) return true;
  }
  return false;
}

namespace Case = domain::WorkspaceErrorCase;

std::filesystem::path standardised(const std::filesystem::path& url) {
  auto normal = url.lexically_normal();
  // "a/b/" standardises to "a/b/" (an empty last element); drop it so components stay names.
  if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

bool namesMatch(std::string_view a, std::string_view b, bool foldCase) {
  if (qv::text::canonicalEqual(a, b)) return true;
  return foldCase && qv::text::lower(qv::text::nfc(a)) == qv::text::lower(qv::text::nfc(b));
}

// Whether the first `count` components of both lists match.
bool leadingMatch(const std::vector<std::string>& a, const std::vector<std::string>& b, std::size_t count,
                  bool foldCase) {
  for (std::size_t index = 0; index < count; ++index)
    if (!namesMatch(a[index], b[index], foldCase)) return false;
  return true;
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
    const auto presence = fileSystem_->presence(current);
    // A path too long to look at, or a folder that cannot be searched: its tail cannot be judged.
    if (presence == files::FileSystemProbing::Presence::unknown) return {};
    if (presence == files::FileSystemProbing::Presence::present) {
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

domain::AccessMode PathGuard::mode(const domain::AccessPolicy& policy,
                                   const std::vector<std::string>& components, bool foldCase) {
  auto result = policy.base;
  std::optional<std::size_t> bestLength;
  for (const auto& rule : policy.rules) {
    const auto length = rule.components.size();
    if (length > components.size()) continue;
    const bool fold = foldCase && rule.mode == domain::AccessMode::readOnly;
    if (!leadingMatch(rule.components, components, length, fold)) continue;
    // The longest rule wins; of two equally long ones (only folding makes that possible) the narrower.
    if (!bestLength || length > *bestLength) {
      result = rule.mode;
      bestLength = length;
    } else if (length == *bestLength) {
      result = domain::narrowed(result, rule.mode);
    }
  }
  return result;
}

bool PathGuard::holdsReadOnlyPart(const domain::AccessPolicy& policy,
                                  const std::vector<std::string>& components, bool foldCase) {
  if (!domain::isWritable(mode(policy, components, foldCase))) return true;
  return std::any_of(policy.rules.begin(), policy.rules.end(), [&](const domain::AccessRule& rule) {
    return rule.mode == domain::AccessMode::readOnly && rule.components.size() > components.size() &&
           leadingMatch(rule.components, components, components.size(), foldCase);
  });
}

bool PathGuard::permits(const std::vector<std::string>& lexical, const std::vector<std::string>& resolved,
                        const Root& root, Use use) const {
  if (use == Use::reading) return true;
  // The owner's git runs what lies there (hooks, configuration, filters), so devices change nothing in it.
  if (touchesGitControl(*fileSystem_, lexical, root.url) ||
      touchesGitControl(*fileSystem_, resolved, root.url)) {
    return false;
  }
  // The volume is asked only when a read-only rule exists that another spelling could reach.
  const bool hasReadOnlyRule =
      std::any_of(root.policy.rules.begin(), root.policy.rules.end(),
                  [](const auto& rule) { return rule.mode == domain::AccessMode::readOnly; });
  const bool foldCase = hasReadOnlyRule && fileSystem_->foldsCase(root.url);
  if (use == Use::changingTree)
    return !holdsReadOnlyPart(root.policy, lexical, foldCase) &&
           !holdsReadOnlyPart(root.policy, resolved, foldCase);
  return domain::isWritable(mode(root.policy, lexical, foldCase)) &&
         domain::isWritable(mode(root.policy, resolved, foldCase));
}

std::expected<domain::WorkspacePath, domain::WorkspaceError> PathGuard::resolve(std::string_view text,
                                                                                const Root& root,
                                                                                Use use) const {
  auto normalised = domain::PathNormalizer::normalize(text);
  if (!normalised) return std::unexpected(Case::malformedPath{normalised.error()});
  if (!fileSystem_->exists(root.url)) return std::unexpected(Case::rootUnavailable{root.workspace});
  domain::WorkspacePath path{root.workspace, std::move(*normalised)};
  auto resolved = relativeResolved(root.location(path), root);
  if (!resolved) return std::unexpected(Case::outsideWorkspace{});
  if (!permits(path.components, *resolved, root, use)) return std::unexpected(Case::readOnly{root.workspace});
  return path;
}

bool PathGuard::allowsWriting(const domain::WorkspacePath& path, const Root& root) const {
  auto resolved = relativeResolved(root.location(path), root);
  return resolved && permits(path.components, *resolved, root, Use::writing);
}

std::optional<std::vector<std::string>> PathGuard::workspaceComponents(const std::filesystem::path& url,
                                                                       const Root& root) const {
  return relativeResolved(url, root);
}

}  // namespace qv::agent
