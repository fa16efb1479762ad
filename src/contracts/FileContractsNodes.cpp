// The coding of the FileContractsNodes types, compiled once for every unit that uses them.
#include "contracts/FileContractsNodes.h"

#include "core/Coder.h"

QV_CODED_HERE(qv::contracts, CreateNodeRequest, MoveNodeRequest, DeleteNodeRequest, DuplicateNodeRequest,
    NodeOperationResponse, WatchDirectoryRequest, DirectoryEventDTO)
