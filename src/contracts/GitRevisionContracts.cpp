// Identities of revision tree entries.
#include "contracts/GitRevisionContracts.h"

#include "domain/WorkspacePath.h"

namespace qv::contracts {

std::string GitTreeEntryDTO::id() const {
  return domain::joinedComponents(pathComponents);
}

}  // namespace qv::contracts
