// The coders of the folder-change and folder-watch payloads, compiled here once for every unit that uses them.
#include "contracts/FileContractsNodes.h"

#include "core/Coder.h"

QV_CODED_HERE(qv::contracts, CreateNodeRequest, MoveNodeRequest, DeleteNodeRequest, DuplicateNodeRequest,
    NodeOperationResponse, WatchDirectoryRequest, DirectoryEventDTO)
