// Archive entry identities.
#include "contracts/ArchiveContracts.h"

namespace qv::contracts {

std::string ArchiveEntryDTO::id() const { return joinedPath(pathComponents); }

}  // namespace qv::contracts
