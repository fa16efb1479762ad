// Archive entry identities.
#include "contracts/ArchiveContracts.h"

#include "core/Coder.h"
#include "domain/WorkspacePath.h"

namespace qv::contracts {

std::string ArchiveEntryDTO::id() const { return domain::joinedComponents(pathComponents); }

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, ListArchiveRequest, ArchiveEntryDTO, ArchivePageDTO, ExtractArchiveRequest,
    ArchiveExtractionDTO)
