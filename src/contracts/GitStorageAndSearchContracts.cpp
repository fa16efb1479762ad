// Identities and derived flags of the large-file and commit search payloads.
#include "contracts/GitStorageAndSearchContracts.h"

#include "core/Coder.h"
#include "domain/WorkspacePath.h"

namespace qv::contracts {

std::string GitLFSObjectDTO::id() const {
  return domain::joinedComponents(pathComponents);
}

bool GitLFSDTO::isAvailable() const {
  return version.has_value();
}

bool GitLFSDTO::isTruncated() const {
  return static_cast<std::int64_t>(objects.size()) < totalCount;
}

const std::string& GitCommitMatchDTO::id() const {
  return commit.id;
}

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, GitLFSRequest, GitLFSObjectDTO, GitLFSDTO, GitCommitSearchRequest, GitCommitMatchDTO,
    GitCommitSearchDTO, GitCommitDetailsRequest, GitCommitDetailsDTO)
