// Workspace payloads: the shared folders with their access rules, the list answer and its change event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Uuid.h"
#include "domain/StateVersion.h"
#include "domain/Workspace.h"

namespace qv::contracts {

QV_ENUM(AccessModeDTO, readOnly, readWrite)

struct AccessRuleDTO {
  // Components inside the workspace; empty for its root.
  std::vector<std::string> pathComponents;
  bool isWritable = false;

  friend bool operator==(const AccessRuleDTO&, const AccessRuleDTO&) = default;
};
QV_RECORD(AccessRuleDTO, pathComponents, isWritable)

struct StateVersionDTO {
  std::uint64_t value = 0;
  qv::Timestamp observedAt{};

  friend bool operator==(const StateVersionDTO&, const StateVersionDTO&) = default;
};
QV_RECORD(StateVersionDTO, value, observedAt)

struct WorkspaceDTO {
  qv::Uuid id;
  std::string displayName;
  bool isWritable = false;
  bool isAvailable = false;
  // Left out when the workspace has no rules.
  std::optional<std::vector<AccessRuleDTO>> accessRules;
  // Absent means allowed; the agent writes only false.
  std::optional<bool> allowsExport;
  // The folder's absolute path on the Mac; absent when it cannot be reached.
  std::optional<std::string> rootPath;
  // The older key for allowsExport, read as a fallback and never written by the agent.
  std::optional<bool> allowsCaching;

  // allowsExport when present, else allowsCaching when present, else true.
  bool effectiveAllowsExport() const;
  // The absolute path of `components` inside the workspace's folder; none without a root path.
  std::optional<std::string> absolutePath(const std::vector<std::string>& components) const;

  friend bool operator==(const WorkspaceDTO&, const WorkspaceDTO&) = default;
};
QV_RECORD(WorkspaceDTO, id, displayName, isWritable, isAvailable, accessRules, allowsExport, rootPath,
          allowsCaching)

struct ListWorkspacesResponse {
  std::vector<WorkspaceDTO> workspaces;
  StateVersionDTO stateVersion;

  friend bool operator==(const ListWorkspacesResponse&, const ListWorkspacesResponse&) = default;
};
QV_RECORD(ListWorkspacesResponse, workspaces, stateVersion)

struct WorkspacesChangedEvent {
  StateVersionDTO stateVersion;

  friend bool operator==(const WorkspacesChangedEvent&, const WorkspacesChangedEvent&) = default;
};
QV_RECORD(WorkspacesChangedEvent, stateVersion)

// Conversions with the domain.
AccessModeDTO toDTO(domain::AccessMode mode);
domain::AccessMode toDomain(AccessModeDTO mode);
StateVersionDTO toDTO(const domain::StateVersion& version);
domain::StateVersion toDomain(const StateVersionDTO& version);
AccessRuleDTO toDTO(const domain::AccessRule& rule);
// Normalised by the domain: a rule whose path the normaliser refuses narrows to the root when it is
// read-only and is dropped (none) when it is read-write.
std::optional<domain::AccessRule> toDomain(const AccessRuleDTO& rule);
// No "accessRules" without rules; "allowsExport" only as false; "allowsCaching" never.
WorkspaceDTO toDTO(const domain::Workspace& workspace, bool isAvailable, std::optional<std::string> rootPath);
// The policy is settled by the domain's policy builder; export follows effectiveAllowsExport().
domain::Workspace toDomain(const WorkspaceDTO& workspace);

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, AccessRuleDTO, StateVersionDTO, WorkspaceDTO, ListWorkspacesResponse,
    WorkspacesChangedEvent)
