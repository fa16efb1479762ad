// The dispatch inputs that GitHub Actions workflows and GitLab CI files declare, read from the file's text.
// Nothing fails: a file that cannot be understood declares nothing.
#pragma once

#include <string_view>
#include <vector>

#include "domain/CIParameter.h"

namespace qv::cicd {

struct GitHubDefinition {
  bool allowsManualDispatch = false;
  std::vector<domain::CIParameter> inputs;

  // No manual start and no inputs: also the definition of a workflow whose file cannot be fetched.
  static const GitHubDefinition empty;

  friend bool operator==(const GitHubDefinition&, const GitHubDefinition&) = default;
};

// Whether the workflow takes a manual start ("workflow_dispatch") and that trigger's inputs in file order.
GitHubDefinition gitHubDefinition(std::string_view workflowText);
// The inputs of the header document's "spec: inputs", in file order.
std::vector<domain::CIParameter> gitLabInputs(std::string_view ciFileText);

}  // namespace qv::cicd
