// Shared folders, their access policies, the mode of a path inside one, and workspace failures.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/Enum.h"
#include "core/Error.h"
#include "core/Record.h"
#include "core/Variant.h"
#include "domain/Identifiers.h"
#include "domain/WorkspacePath.h"

namespace qv::domain {

QV_ENUM(AccessMode, readOnly, readWrite)

constexpr bool isWritable(AccessMode mode) { return mode == AccessMode::readWrite; }
// Writable only when both are.
constexpr AccessMode narrowed(AccessMode mode, AccessMode other) {
  return isWritable(mode) && isWritable(other) ? AccessMode::readWrite : AccessMode::readOnly;
}

struct AccessRule {
  // Normalised components of the sub-path the rule covers; empty for the workspace root.
  std::vector<std::string> components;
  AccessMode mode = AccessMode::readOnly;

  // Normalises the components. A list the normaliser refuses may only narrow: a read-only rule then
  // covers the whole workspace, a read-write one is dropped (none), so that a malformed rule can
  // never open a read-only workspace for writing.
  static std::optional<AccessRule> fromComponents(const std::vector<std::string>& components, AccessMode mode);
  // None when the normaliser refuses the text.
  static std::optional<AccessRule> fromPath(std::string_view path, AccessMode mode);

  friend bool operator==(const AccessRule& a, const AccessRule& b) {
    return a.mode == b.mode && componentListsEqual(a.components, b.components);
  }
};

QV_RECORD(AccessRule, components, mode)

struct AccessPolicy {
  AccessMode base = AccessMode::readWrite;
  std::vector<AccessRule> rules;

  static const AccessPolicy readWrite;
  static const AccessPolicy readOnly;

  // The canonical policy: root rules folded into the base (the last wins), one rule per component list
  // (the later wins; lists that only become equal once normalised keep the more restrictive mode),
  // sorted by length and then component by component.
  static AccessPolicy build(AccessMode base, const std::vector<AccessRule>& rules);

  // The mode of the longest rule that covers the path; the base when none does.
  AccessMode mode(const std::vector<std::string>& components) const;
  bool allowsWriting(const std::vector<std::string>& components) const {
    return isWritable(mode(components));
  }
  bool hasReadOnlyParts() const;

  friend bool operator==(const AccessPolicy&, const AccessPolicy&) = default;
};

inline const AccessPolicy AccessPolicy::readWrite{AccessMode::readWrite, {}};
inline const AccessPolicy AccessPolicy::readOnly{AccessMode::readOnly, {}};

QV_RECORD(AccessPolicy, base, rules)

struct Workspace {
  WorkspaceID id;
  std::string displayName;
  AccessPolicy policy;
  bool allowsExport = false;

  AccessMode baseMode() const { return policy.base; }

  friend bool operator==(const Workspace&, const Workspace&) = default;
};

QV_ENUM(AccessIntent, reading, writing)

namespace WorkspaceErrorCase {
struct unknownWorkspace {
  WorkspaceID workspace;
  friend bool operator==(const unknownWorkspace&, const unknownWorkspace&) = default;
};
QV_UNIT_CASE(outsideWorkspace)
struct readOnly {
  WorkspaceID workspace;
  friend bool operator==(const readOnly&, const readOnly&) = default;
};
struct malformedPath {
  PathNormalizer::Rejection rejection = PathNormalizer::Rejection::malformedComponent;
  friend bool operator==(const malformedPath&, const malformedPath&) = default;
};
struct rootUnavailable {
  WorkspaceID workspace;
  friend bool operator==(const rootUnavailable&, const rootUnavailable&) = default;
};
}  // namespace WorkspaceErrorCase

using WorkspaceError =
    std::variant<WorkspaceErrorCase::unknownWorkspace, WorkspaceErrorCase::outsideWorkspace,
                 WorkspaceErrorCase::readOnly, WorkspaceErrorCase::malformedPath, WorkspaceErrorCase::rootUnavailable>;

namespace WorkspaceErrorCase {
qv::ErrorInfo errorInfo(const WorkspaceError& error);
}  // namespace WorkspaceErrorCase

}  // namespace qv::domain
