// The documents GitLab answers with, decoded once here so that the coder's templates compile in one unit.
#include "CICDKit/gitlab/GitLabPayloads.h"

#include "CICDKit/PayloadDecoding.h"

namespace qv::cicd::gitlab {

template <class T>
std::expected<T, domain::CIProviderFailure> decodeGitLab(const qv::Bytes& body) {
  return decodePayload<T>(body);
}

template std::expected<GitLabUser, domain::CIProviderFailure> decodeGitLab(const qv::Bytes&);
template std::expected<std::vector<GitLabProject>, domain::CIProviderFailure> decodeGitLab(const qv::Bytes&);
template std::expected<std::vector<GitLabPipeline>, domain::CIProviderFailure> decodeGitLab(const qv::Bytes&);
template std::expected<GitLabPipeline, domain::CIProviderFailure> decodeGitLab(const qv::Bytes&);
template std::expected<std::vector<GitLabJob>, domain::CIProviderFailure> decodeGitLab(const qv::Bytes&);
template std::expected<std::vector<GitLabBranch>, domain::CIProviderFailure> decodeGitLab(const qv::Bytes&);
template std::expected<std::vector<GitLabCommit>, domain::CIProviderFailure> decodeGitLab(const qv::Bytes&);
template std::expected<std::vector<GitLabPipelineVariable>, domain::CIProviderFailure> decodeGitLab(
    const qv::Bytes&);

std::vector<std::map<std::string, std::string>> variableObjects(
    const std::map<std::string, std::string>& variables) {
  std::vector<std::map<std::string, std::string>> objects;
  objects.reserve(variables.size());
  for (const auto& [name, value] : variables) objects.push_back({{"key", name}, {"value", value}});
  return objects;
}

}  // namespace qv::cicd::gitlab
