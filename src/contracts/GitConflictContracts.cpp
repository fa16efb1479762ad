// Stash requests and entries in the domain's terms.
#include "contracts/GitConflictContracts.h"

#include "core/Coder.h"

namespace qv::contracts {

domain::StashAction GitStashRequest::stashAction() const {
  const std::int64_t entry = index.value_or(0);
  switch (action) {
    case Action::list:
      return domain::StashActionCase::list{};
    case Action::push:
      return domain::StashActionCase::push{message};
    case Action::apply:
      return domain::StashActionCase::apply{entry};
    case Action::pop:
      return domain::StashActionCase::pop{entry};
    case Action::drop:
      break;
  }
  return domain::StashActionCase::drop{entry};
}

const std::string& GitStashEntryDTO::id() const {
  return commit;
}

GitStashEntryDTO toDTO(const domain::StashEntry& entry) {
  return {entry.index, entry.id.rawValue, entry.message, entry.branch, entry.createdAt};
}

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, GitConflictRequest, GitConflictDTO, GitResolveRequest, GitRebaseRequest,
    GitCommitActionRequest, GitStashRequest, GitStashEntryDTO, GitStashResponse)
