// Branch identities, commit queries and the domain conversions of signatures and refs.
#include "contracts/GitHistoryContracts.h"

#include "core/Coder.h"

namespace qv::contracts {

std::string GitBranchDTO::id() const {
  return (isRemote ? "remote:" : "local:") + name;
}

qv::Timestamp GitCommitDTO::date() const {
  return committer.date;
}

bool GitCommitDTO::isMerge() const {
  return parents.size() >= 2;
}

GitSignatureDTO toDTO(const domain::Signature& signature) {
  return {signature.name, signature.email, signature.date};
}
domain::Signature toDomain(const GitSignatureDTO& signature) {
  return {signature.name, signature.email, signature.date};
}

static_assert(qvEnumRawValues(GitCommitRefDTO::Kind{}) == qvEnumRawValues(domain::CommitRef::Kind{}));

GitCommitRefDTO toDTO(const domain::CommitRef& ref) {
  return {static_cast<GitCommitRefDTO::Kind>(ref.kind), ref.name};
}
domain::CommitRef toDomain(const GitCommitRefDTO& ref) {
  return {static_cast<domain::CommitRef::Kind>(ref.kind), ref.name};
}

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, GitBranchesRequest, GitBranchDTO, GitBranchesDTO, GitCheckoutRequest,
    GitCreateBranchRequest, GitHistoryRequest, GitSignatureDTO, GitCommitRefDTO, GitCommitDTO, GitHistoryPageDTO)
