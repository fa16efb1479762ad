// The pipeline providers of the CI kinds this build serves, as the provider factory is given them.
#pragma once

#include "CICDKit/ProviderFactory.h"
#include "CICDKit/ProviderTexts.h"

namespace qv::cicd {

// GitHub Actions, GitLab CI, Jenkins and TeamCity.
// `texts` words what providers show the owner. The review providers of the kinds that have one come along.
ProviderConstructors pipelineProviders(ProviderTexts texts = englishProviderTexts());

}  // namespace qv::cicd
