// Repository addresses, identities and status queries of the git payloads, and their domain conversions.
#include "contracts/GitRepositoryContracts.h"

#include <nlohmann/json.hpp>

#include "core/Coder.h"
#include "domain/WorkspacePath.h"

namespace qv::contracts {

bool RepositoryRefDTO::isWorkspaceRoot() const {
  return path.empty();
}

RepositoryRefDTO repositoryRef(const qv::Uuid& workspace,
                               const std::optional<std::vector<std::string>>& repository) {
  return {workspace, repository.value_or(std::vector<std::string>{})};
}

std::optional<std::vector<std::string>> repositoryComponents(const RepositoryRefDTO& ref) {
  if (ref.path.empty()) return std::nullopt;
  return ref.path;
}

const RepositoryRefDTO& RepositoryDTO::id() const {
  return ref;
}

QV_CONTRACT_ANY_PAYLOAD_CODING(ListRepositoriesRequest)

std::string GitFileChangeDTO::id() const {
  return domain::joinedComponents(pathComponents);
}
std::string GitUntrackedDTO::id() const {
  return domain::joinedComponents(pathComponents);
}
std::string GitSubmoduleDTO::id() const {
  return domain::joinedComponents(pathComponents);
}

RepositoryRefDTO GitStatusDTO::ref() const {
  return {workspace, repositoryPath};
}

bool GitStatusDTO::isClean() const {
  return staged.empty() && unstaged.empty() && untracked.empty() && conflicted.empty();
}

static_assert(qvEnumRawValues(GitOperationStateDTO{}) == qvEnumRawValues(domain::GitOperationState{}));

GitOperationStateDTO toDTO(domain::GitOperationState state) {
  return static_cast<GitOperationStateDTO>(state);
}
domain::GitOperationState toDomain(GitOperationStateDTO state) {
  return static_cast<domain::GitOperationState>(state);
}

GitUpstreamDTO toDTO(const domain::UpstreamState& upstream) {
  return {upstream.remoteBranch, upstream.ahead, upstream.behind};
}

domain::UpstreamState toDomain(const GitUpstreamDTO& upstream) {
  return {upstream.remoteBranch, upstream.ahead, upstream.behind};
}

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, RepositoryRefDTO, RepositoryDTO, ListRepositoriesResponse, GitStatusRequest,
    GitSubmodulesRequest, GitUpstreamDTO, GitChangeDTO, GitFileChangeDTO, GitUntrackedDTO, GitStatusDTO,
    GitSubmoduleDTO, GitSubmodulesDTO)
