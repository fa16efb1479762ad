// The pipeline providers of the CI kinds this build serves, as the provider factory is given them.
#pragma once

#include "CICDKit/ProviderFactory.h"
#include "CICDKit/ProviderTexts.h"

namespace qv::cicd {

// GitHub Actions, GitLab CI and Jenkins so far; a kind without a constructor here has no pipeline provider yet.
// `texts` words what providers show the owner. The review providers of the kinds that have one come along.
ProviderConstructors pipelineProviders(ProviderTexts texts = englishProviderTexts());

}  // namespace qv::cicd
