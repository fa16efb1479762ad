// The documents GitHub answers with, decoded once here so that the coder's templates compile in one unit.
#include "CICDKit/github/GitHubPayloads.h"

#include "CICDKit/PayloadDecoding.h"

namespace qv::cicd::github {

template <class T>
std::expected<T, domain::CIProviderFailure> decodeGitHub(const qv::Bytes& body) {
  return decodePayload<T>(body);
}

template std::expected<GitHubUser, domain::CIProviderFailure> decodeGitHub(const qv::Bytes&);
template std::expected<std::vector<GitHubRepository>, domain::CIProviderFailure> decodeGitHub(
    const qv::Bytes&);
template std::expected<GitHubWorkflowList, domain::CIProviderFailure> decodeGitHub(const qv::Bytes&);
template std::expected<GitHubRunList, domain::CIProviderFailure> decodeGitHub(const qv::Bytes&);
template std::expected<GitHubRun, domain::CIProviderFailure> decodeGitHub(const qv::Bytes&);
template std::expected<GitHubJobList, domain::CIProviderFailure> decodeGitHub(const qv::Bytes&);
template std::expected<std::vector<GitHubBranch>, domain::CIProviderFailure> decodeGitHub(const qv::Bytes&);
template std::expected<std::vector<GitHubCommit>, domain::CIProviderFailure> decodeGitHub(const qv::Bytes&);
template std::expected<std::vector<GitHubPendingDeployment>, domain::CIProviderFailure> decodeGitHub(
    const qv::Bytes&);
template std::expected<GitHubArtifactList, domain::CIProviderFailure> decodeGitHub(const qv::Bytes&);

}  // namespace qv::cicd::github
