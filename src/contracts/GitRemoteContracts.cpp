// The primary remote, and sync requests and phases in the domain's terms.
#include "contracts/GitRemoteContracts.h"

#include <algorithm>

#include "core/Coder.h"

namespace qv::contracts {

const std::string& GitRemoteDTO::id() const {
  return name;
}

std::optional<GitRemoteDTO> GitRemotesDTO::primary() const {
  const auto origin = std::ranges::find(remotes, std::string("origin"), &GitRemoteDTO::name);
  if (origin != remotes.end()) return *origin;
  if (remotes.empty()) return std::nullopt;
  return remotes.front();
}

static_assert(qvEnumRawValues(GitSyncRequest::Kind{}) == qvEnumRawValues(domain::SyncOperation::Kind{}));
static_assert(qvEnumRawValues(GitPullStrategyDTO{}) ==
              qvEnumRawValues(domain::SyncOperation::PullStrategy{}));
static_assert(qvEnumRawValues(GitSyncProgressDTO::Phase{}) == qvEnumRawValues(domain::SyncPhase{}));

domain::SyncOperation GitSyncRequest::domainValue() const {
  domain::SyncOperation operation{static_cast<domain::SyncOperation::Kind>(kind), remote, setUpstream,
                                  std::nullopt};
  if (pullStrategy) operation.pullStrategy = static_cast<domain::SyncOperation::PullStrategy>(*pullStrategy);
  return operation;
}

GitSyncProgressDTO::Phase toDTO(domain::SyncPhase phase) {
  return static_cast<GitSyncProgressDTO::Phase>(phase);
}
domain::SyncPhase toDomain(GitSyncProgressDTO::Phase phase) {
  return static_cast<domain::SyncPhase>(phase);
}

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, GitRemotesRequest, GitRemoteDTO, GitRemotesDTO, GitSyncRequest, GitSyncProgressDTO)
