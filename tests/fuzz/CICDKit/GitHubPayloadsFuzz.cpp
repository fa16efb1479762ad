// Reads arbitrary bytes as every document the GitHub Actions provider decodes.
#include "CICDKit/github/GitHubPayloads.h"
#include "PayloadFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::cicd::github;
  const auto body = qv::fuzz::bodyOf(data, size);
  const auto as = [&]<class T>(T*) { qv::fuzz::expectDecodedOrMalformed(&decodeGitHub<T>, body); };
  as(static_cast<GitHubUser*>(nullptr));
  as(static_cast<std::vector<GitHubRepository>*>(nullptr));
  as(static_cast<GitHubWorkflowList*>(nullptr));
  as(static_cast<GitHubRunList*>(nullptr));
  as(static_cast<GitHubRun*>(nullptr));
  as(static_cast<GitHubJobList*>(nullptr));
  as(static_cast<std::vector<GitHubBranch>*>(nullptr));
  as(static_cast<std::vector<GitHubCommit>*>(nullptr));
  as(static_cast<std::vector<GitHubPendingDeployment>*>(nullptr));
  as(static_cast<GitHubArtifactList*>(nullptr));
  return 0;
}
