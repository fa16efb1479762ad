// CI accounts, their projects and the pipelines of a project. An account record never holds its token.
#pragma once

#include <optional>
#include <string>

#include "core/Record.h"
#include "core/Time.h"
#include "domain/CIProviderKind.h"
#include "domain/CIRun.h"
#include "domain/CIRunAddress.h"
#include "domain/CIStatus.h"
#include "domain/Url.h"

namespace qv::domain {

struct CIAccount {
  CIAccountID id;
  CIProviderKind kind = CIProviderKind::githubActions;
  Url apiRoot;
  std::string login;
  // May be empty.
  std::string displayName;
  qv::Timestamp addedAt{};

  // The display name, or the login when the display name is empty.
  std::string title() const;
  // The API root's host; empty when it has none.
  std::string host() const;

  friend bool operator==(const CIAccount&, const CIAccount&) = default;
};
QV_RECORD(CIAccount, id, kind, apiRoot, login, displayName, addedAt)

struct CIProject {
  CIProjectID id;
  CIAccountID accountID;
  std::string name;
  // With its namespace or folder path.
  std::string fullName;
  std::string defaultBranch;

  friend bool operator==(const CIProject&, const CIProject&) = default;
};
QV_RECORD(CIProject, id, accountID, name, fullName, defaultBranch)

struct CIPipeline {
  CIPipelineID id;
  CIProjectID projectID;
  CIAccountID accountID;
  std::string name;
  // The file inside the repository that defines it.
  std::string definitionPath;
  bool isEnabled = false;
  // Made up to stand for a project's whole CI configuration where the provider has no pipeline object.
  bool isSynthesized = false;
  CIPipelineCapabilities capabilities;
  std::optional<CIRun> lastRun;

  std::optional<CIStatus> lastStatus() const;

  friend bool operator==(const CIPipeline&, const CIPipeline&) = default;
};
QV_RECORD(CIPipeline, id, projectID, accountID, name, definitionPath, isEnabled, isSynthesized, capabilities,
          lastRun)

}  // namespace qv::domain
