// Failures of git work, as far as the umbrella failure needs them; the git service completes the cases.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "domain/WorkspacePath.h"

namespace qv::domain {

namespace GitServiceErrorCase {
struct conflictsPresent {
  std::vector<WorkspacePath> paths;
  friend bool operator==(const conflictsPresent&, const conflictsPresent&) = default;
};
struct authenticationRequired {
  // The remote's name.
  std::string remote;
  friend bool operator==(const authenticationRequired&, const authenticationRequired&) = default;
};
}  // namespace GitServiceErrorCase

using GitServiceError = std::variant<GitServiceErrorCase::conflictsPresent, GitServiceErrorCase::authenticationRequired>;

}  // namespace qv::domain
