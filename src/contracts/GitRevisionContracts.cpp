// Identities of revision tree entries.
#include "contracts/GitRevisionContracts.h"

#include "core/Coder.h"
#include "domain/WorkspacePath.h"

namespace qv::contracts {

std::string GitTreeEntryDTO::id() const {
  return domain::joinedComponents(pathComponents);
}

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, GitTreeRequest, GitTreeEntryDTO, GitTreeDTO, GitRevisionChangesRequest,
    GitRevisionChangesDTO, GitFileAtRevisionRequest, GitFileAtRevisionDTO)
