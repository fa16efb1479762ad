// Archive entry identities.
#include "contracts/ArchiveContracts.h"

#include "domain/WorkspacePath.h"

namespace qv::contracts {

std::string ArchiveEntryDTO::id() const { return domain::joinedComponents(pathComponents); }

}  // namespace qv::contracts
