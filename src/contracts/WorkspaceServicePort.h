// The back end through which the workspace request service lists the shared folders and follows their
// changes.
#pragma once

#include <expected>

#include "Concurrency/Async.h"
#include "Concurrency/AsyncStream.h"
#include "contracts/WorkspaceContracts.h"
#include "domain/Workspace.h"

namespace qv::contracts {

class WorkspaceServicePort {
 public:
  virtual ~WorkspaceServicePort() = default;

  // Every workspace of the registry, in its order: unavailable ones (or ones whose root cannot be
  // resolved) with "isAvailable" false and no "rootPath"; the others with the resolved folder's plain
  // path, one trailing "/" removed when the path has at least two characters. The state version is
  // the service's change counter with the time of the answer.
  virtual concurrency::Async<std::expected<ListWorkspacesResponse, domain::WorkspaceError>>
  listWorkspaces() = 0;

  // A new, independent, unbounded stream carrying the state version after each change of the list;
  // the implementation forgets it when its consumer stops listening.
  virtual concurrency::AsyncStream<WorkspacesChangedEvent> workspaceChanges() = 0;
};

}  // namespace qv::contracts
