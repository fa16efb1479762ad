// Each CI kind's pipeline provider.
#include "CICDKit/PipelineProviders.h"

#include "CICDKit/github/GitHubActionsProvider.h"
#include "CICDKit/github/GitHubReviewProvider.h"
#include "CICDKit/gitlab/GitLabPipelineProvider.h"
#include "CICDKit/gitlab/GitLabReviewProvider.h"
#include "CICDKit/jenkins/JenkinsProvider.h"
#include "CICDKit/teamcity/TeamCityProvider.h"

namespace qv::cicd {

ProviderConstructors pipelineProviders(ProviderTexts texts) {
  ProviderConstructors constructors;
  constructors.gitHubActions = &github::makeGitHubActionsProvider;
  constructors.gitLabCI = [texts](domain::CIAccount account, std::shared_ptr<ProviderHTTPClient> client,
                                  NowFunction now) {
    return gitlab::makeGitLabPipelineProvider(std::move(account), std::move(client), std::move(now), texts);
  };
  constructors.jenkins = [texts](domain::CIAccount account, std::shared_ptr<ProviderHTTPClient> client,
                                 NowFunction now) {
    return jenkins::makeJenkinsProvider(std::move(account), std::move(client), std::move(now), texts);
  };
  constructors.teamCity = [texts](domain::CIAccount account, std::shared_ptr<ProviderHTTPClient> client,
                                  NowFunction) {
    return teamcity::makeTeamCityProvider(std::move(account), std::move(client), texts);
  };
  constructors.gitHubReviews = &github::makeGitHubReviewProvider;
  constructors.gitLabReviews = &gitlab::makeGitLabReviewProvider;
  return constructors;
}

}  // namespace qv::cicd
