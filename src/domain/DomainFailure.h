// The one failure that covers every area a device works in, and whether it passes or needs the user.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "domain/AIServiceError.h"
#include "domain/ConnectionFailure.h"
#include "domain/FileServiceError.h"
#include "domain/GitServiceError.h"
#include "domain/SearchError.h"
#include "domain/TerminalError.h"
#include "domain/Workspace.h"

namespace qv::domain {

namespace DomainFailureCase {
struct workspace {
  WorkspaceError error;
  friend bool operator==(const workspace&, const workspace&) = default;
};
struct file {
  FileServiceError error;
  friend bool operator==(const file&, const file&) = default;
};
struct transfer {
  TransferError error;
  friend bool operator==(const transfer&, const transfer&) = default;
};
struct search {
  SearchError error;
  friend bool operator==(const search&, const search&) = default;
};
struct git {
  GitServiceError error;
  friend bool operator==(const git&, const git&) = default;
};
struct terminal {
  TerminalError error;
  friend bool operator==(const terminal&, const terminal&) = default;
};
struct ai {
  AIServiceError error;
  friend bool operator==(const ai&, const ai&) = default;
};
struct connection {
  ConnectionFailure failure;
  friend bool operator==(const connection&, const connection&) = default;
};
// The owner switched an ability off; its raw name when the refusal names it.
struct disabledOnMac {
  std::optional<std::string> ability;
  friend bool operator==(const disabledOnMac&, const disabledOnMac&) = default;
};
}  // namespace DomainFailureCase

using DomainFailure =
    std::variant<DomainFailureCase::workspace, DomainFailureCase::file, DomainFailureCase::transfer,
                 DomainFailureCase::search, DomainFailureCase::git, DomainFailureCase::terminal, DomainFailureCase::ai,
                 DomainFailureCase::connection, DomainFailureCase::disabledOnMac>;

namespace DomainFailureCase {
// The wrapped failure is described as the underlying one.
qv::ErrorInfo errorInfo(const DomainFailure& failure);
}  // namespace DomainFailureCase

// Worth trying again by itself: an I/O failure, or the agent or network being out of reach.
bool isTransient(const DomainFailure& failure);
// Only the user can clear it: an unreachable workspace folder, git conflicts or credentials, a switch.
bool needsUserAction(const DomainFailure& failure);

}  // namespace qv::domain

template <>
struct std::hash<qv::domain::DomainFailure> {
  std::size_t operator()(const qv::domain::DomainFailure& failure) const noexcept;
};
