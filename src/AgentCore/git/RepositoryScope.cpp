// Pure translations between workspace components and repository-relative git paths.
#include "AgentCore/git/RepositoryScope.h"

#include <algorithm>

namespace qv::agent {

namespace {

std::vector<std::string> splitPath(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

bool startsWith(const std::vector<std::string>& items, const std::vector<std::string>& head) {
  return items.size() >= head.size() && std::equal(head.begin(), head.end(), items.begin());
}

}  // namespace

std::string joinedComponents(const std::vector<std::string>& components) {
  std::string text;
  for (const auto& component : components) {
    if (!text.empty()) text += '/';
    text += component;
  }
  return text;
}

std::optional<std::vector<std::string>> RepositoryScope::workspaceComponents(
    std::string_view repositoryPath) const {
  auto pieces = splitPath(repositoryPath);
  if (!startsWith(pieces, prefix)) return std::nullopt;
  auto components = nesting;
  components.insert(components.end(), pieces.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                    pieces.end());
  return components;
}

std::optional<std::vector<std::string>> RepositoryScope::relativeComponents(
    const domain::WorkspacePath& path) const {
  if (!startsWith(path.components, nesting)) return std::nullopt;
  return std::vector<std::string>(path.components.begin() + static_cast<std::ptrdiff_t>(nesting.size()),
                                  path.components.end());
}

std::vector<domain::WorkspacePath> RepositoryScope::workspacePaths(
    const std::vector<std::string>& repositoryPaths, const RepositoryScope* scope) {
  std::vector<domain::WorkspacePath> paths;
  if (!scope) return paths;
  for (const auto& text : repositoryPaths) {
    if (auto components = scope->workspaceComponents(text)) {
      paths.push_back(domain::WorkspacePath{scope->workspace, std::move(*components)});
    }
  }
  return paths;
}

}  // namespace qv::agent
