// A location inside a shared workspace as a list of components, and the gate that turns outside text into one.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Enum.h"
#include "domain/Identifiers.h"

namespace qv::domain {

// Path components compare under Unicode canonical equivalence, case-sensitively; they are stored as given.
bool componentListsEqual(const std::vector<std::string>& a, const std::vector<std::string>& b);
// Path components joined with "/", without a leading "/" (no components give the empty text).
std::string joinedComponents(const std::vector<std::string>& components);
// Whether `path` begins with every component of `prefix`, one by one (the empty prefix begins every path).
bool componentListStartsWith(const std::vector<std::string>& path, const std::vector<std::string>& prefix);

struct WorkspacePath {
  WorkspaceID workspace;
  // Below the workspace root, outermost first; empty for the root itself.
  std::vector<std::string> components;

  static WorkspacePath root(const WorkspaceID& workspace) { return WorkspacePath{workspace, {}}; }

  bool isRoot() const { return components.empty(); }
  std::optional<std::string> lastComponent() const;
  std::optional<WorkspacePath> parent() const;
  // Strictly below `other`, in the same workspace.
  bool isDescendant(const WorkspacePath& other) const;
  // "." for the root, otherwise the components joined with "/".
  std::string relativePath() const;

  friend bool operator==(const WorkspacePath& a, const WorkspacePath& b) {
    return a.workspace == b.workspace && componentListsEqual(a.components, b.components);
  }
};

// The single gate through which relative path text from outside becomes a component list.
namespace PathNormalizer {

QV_ENUM(Rejection, absolutePath, escapesRoot, nullByte, malformedComponent)

using Result = std::expected<std::vector<std::string>, Rejection>;

// Splits at every "/" that is a character of its own, drops empty pieces and ".", applies ".." at once.
Result normalize(std::string_view text);
// The components joined with "/" and normalised as one text.
Result normalizeComponents(const std::vector<std::string>& components);

}  // namespace PathNormalizer

}  // namespace qv::domain

template <>
struct std::hash<qv::domain::WorkspacePath> {
  std::size_t operator()(const qv::domain::WorkspacePath& path) const noexcept;
};
