// Folder location on canonical path texts, compared case-sensitively.
#include "AgentCore/workspaces/WorkspaceFolderLocator.h"

#include <limits.h>
#include <stdlib.h>

#include "AgentCore/workspaces/WorkspaceRegistry.h"

namespace qv::agent {

namespace {

std::string canonical(std::string path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return path;
  return buffer;
}

}  // namespace

std::optional<WorkspaceFolder> WorkspaceFolderLocator::bestMatch(
    std::string_view path, const std::vector<std::pair<domain::WorkspaceID, std::string>>& roots) {
  std::optional<WorkspaceFolder> choice;
  std::size_t chosenLength = 0;
  for (const auto& [workspace, rootText] : roots) {
    std::string_view root = rootText;
    if (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    std::optional<std::string> folder;
    if (path == root) {
      folder = "";
    } else if (root == "/") {
      auto start = path.find_first_not_of('/');
      folder = start == std::string_view::npos ? std::string() : std::string(path.substr(start));
    } else if (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/') {
      folder = std::string(path.substr(root.size() + 1));
    }
    if (!folder) continue;
    if (choice && root.size() <= chosenLength) continue;
    choice = WorkspaceFolder{workspace, std::move(*folder)};
    chosenLength = root.size();
  }
  return choice;
}

std::optional<WorkspaceFolder> WorkspaceFolderLocator::folder(std::string_view path) const {
  std::vector<std::pair<domain::WorkspaceID, std::string>> roots;
  for (const auto& workspace : registry_->workspaces()) {
    auto root = registry_->root(workspace.id);
    if (!root) continue;
    roots.emplace_back(workspace.id, canonical(root->url.string()));
  }
  return bestMatch(canonical(std::string(path)), roots);
}

}  // namespace qv::agent
