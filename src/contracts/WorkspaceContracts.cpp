// Workspace payload queries and their conversions with the domain.
#include "contracts/WorkspaceContracts.h"

#include "core/Coder.h"
#include "domain/WorkspacePath.h"

namespace qv::contracts {

bool WorkspaceDTO::effectiveAllowsExport() const {
  if (allowsExport) return *allowsExport;
  if (allowsCaching) return *allowsCaching;
  return true;
}

std::optional<std::string> WorkspaceDTO::absolutePath(const std::vector<std::string>& components) const {
  if (!rootPath || rootPath->empty()) return std::nullopt;
  std::string root = *rootPath;
  if (root.size() >= 2 && root.back() == '/') root.pop_back();
  if (components.empty()) return root;
  if (root == "/") root.clear();
  return root + "/" + domain::joinedComponents(components);
}

AccessModeDTO toDTO(domain::AccessMode mode) {
  return mode == domain::AccessMode::readWrite ? AccessModeDTO::readWrite : AccessModeDTO::readOnly;
}

domain::AccessMode toDomain(AccessModeDTO mode) {
  return mode == AccessModeDTO::readWrite ? domain::AccessMode::readWrite : domain::AccessMode::readOnly;
}

StateVersionDTO toDTO(const domain::StateVersion& version) {
  return {version.value, version.observedAt};
}

domain::StateVersion toDomain(const StateVersionDTO& version) {
  return {version.value, version.observedAt};
}

AccessRuleDTO toDTO(const domain::AccessRule& rule) {
  return {rule.components, domain::isWritable(rule.mode)};
}

std::optional<domain::AccessRule> toDomain(const AccessRuleDTO& rule) {
  return domain::AccessRule::fromComponents(
      rule.pathComponents, rule.isWritable ? domain::AccessMode::readWrite : domain::AccessMode::readOnly);
}

WorkspaceDTO toDTO(const domain::Workspace& workspace, bool isAvailable,
                   std::optional<std::string> rootPath) {
  WorkspaceDTO dto;
  dto.id = workspace.id.rawValue;
  dto.displayName = workspace.displayName;
  dto.isWritable = domain::isWritable(workspace.policy.base);
  dto.isAvailable = isAvailable;
  if (!workspace.policy.rules.empty()) {
    std::vector<AccessRuleDTO> rules;
    rules.reserve(workspace.policy.rules.size());
    for (const auto& rule : workspace.policy.rules) rules.push_back(toDTO(rule));
    dto.accessRules = std::move(rules);
  }
  if (!workspace.allowsExport) dto.allowsExport = false;
  dto.rootPath = std::move(rootPath);
  return dto;
}

domain::Workspace toDomain(const WorkspaceDTO& workspace) {
  std::vector<domain::AccessRule> rules;
  if (workspace.accessRules) {
    for (const auto& rule : *workspace.accessRules)
      if (auto converted = toDomain(rule)) rules.push_back(std::move(*converted));
  }
  const auto base = workspace.isWritable ? domain::AccessMode::readWrite : domain::AccessMode::readOnly;
  return domain::Workspace{domain::WorkspaceID{workspace.id}, workspace.displayName,
                           domain::AccessPolicy::build(base, rules), workspace.effectiveAllowsExport()};
}

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, AccessRuleDTO, StateVersionDTO, WorkspaceDTO, ListWorkspacesResponse,
    WorkspacesChangedEvent)
