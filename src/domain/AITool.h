// AI tools as the agent knows them, and the actions they ask to have approved.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "core/Enum.h"
#include "domain/Identifiers.h"
#include "domain/WorkspacePath.h"

namespace qv::domain {

QV_ENUM(SupportTier, generic, profile, native)

struct AIToolCapabilities {
  SupportTier tier = SupportTier::generic;
  bool structuredTranscript = false;
  bool reliableApprovals = false;
  bool interactiveInput = false;
  bool resumableSessions = false;

  // A tool known only by its terminal screen: the user can type into it, nothing more.
  static const AIToolCapabilities generic;

  friend bool operator==(const AIToolCapabilities&, const AIToolCapabilities&) = default;
};

// The version text a tool reports about itself.
struct AIToolVersion {
  std::string rawValue;

  friend bool operator==(const AIToolVersion&, const AIToolVersion&) = default;
};

inline constexpr AIToolCapabilities AIToolCapabilities::generic{SupportTier::generic, false, false, true,
                                                                false};

struct AITool {
  AIToolID id;
  std::string displayName;
  std::optional<AIToolVersion> version;
  AIToolCapabilities capabilities;

  friend bool operator==(const AITool&, const AITool&) = default;
};

namespace ProposedActionCase {
struct runCommand {
  std::string command;
  friend bool operator==(const runCommand&, const runCommand&) = default;
};
struct writeFile {
  WorkspacePath path;
  friend bool operator==(const writeFile&, const writeFile&) = default;
};
struct deleteFile {
  WorkspacePath path;
  friend bool operator==(const deleteFile&, const deleteFile&) = default;
};
struct other {
  std::string label;
  friend bool operator==(const other&, const other&) = default;
};
}  // namespace ProposedActionCase

using ProposedAction = std::variant<ProposedActionCase::runCommand, ProposedActionCase::writeFile,
                                    ProposedActionCase::deleteFile, ProposedActionCase::other>;

}  // namespace qv::domain
