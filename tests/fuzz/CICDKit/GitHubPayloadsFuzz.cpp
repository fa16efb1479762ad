// Reads arbitrary bytes as every document the GitHub Actions provider decodes: a decoding either succeeds
// or names the place it failed, and never crashes.
#include <cstdint>
#include <cstdlib>

#include "CICDKit/github/GitHubPayloads.h"

namespace {

template <class T>
void decodeAs(const qv::Bytes& body) {
  const auto decoded = qv::cicd::github::decodeGitHub<T>(body);
  if (!decoded &&
      !std::holds_alternative<qv::domain::CIProviderFailureCase::malformedResponse>(decoded.error()))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::cicd::github;
  const qv::Bytes body(std::vector<std::uint8_t>(data, data + size));
  decodeAs<GitHubUser>(body);
  decodeAs<std::vector<GitHubRepository>>(body);
  decodeAs<GitHubWorkflowList>(body);
  decodeAs<GitHubRunList>(body);
  decodeAs<GitHubRun>(body);
  decodeAs<GitHubJobList>(body);
  decodeAs<std::vector<GitHubBranch>>(body);
  decodeAs<std::vector<GitHubCommit>>(body);
  decodeAs<std::vector<GitHubPendingDeployment>>(body);
  decodeAs<GitHubArtifactList>(body);
  return 0;
}
