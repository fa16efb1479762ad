// The golden wire texts of workspaces, files, search, transfers and the shared errors:
// each canonical text reads and writes back byte for byte, each lenient text reads as its canonical
// twin, and each refused text fails at its expected JSON path.
#include <gtest/gtest.h>

#include "GoldenRegistration.h"
#include "contracts/ArchiveContracts.h"
#include "contracts/FileContracts.h"
#include "contracts/FileContractsContent.h"
#include "contracts/FileContractsErrors.h"
#include "contracts/FileContractsNodes.h"
#include "contracts/FileContractsPaging.h"
#include "contracts/SearchContracts.h"
#include "contracts/ServiceErrorPayload.h"
#include "contracts/TransferContracts.h"
#include "contracts/WorkspaceContracts.h"

namespace qv::contracts {
namespace {

QV_GOLDEN(errors, EmptyRequest)
QV_GOLDEN(errors, ServiceErrorDetails)
QV_GOLDEN(errors, ServiceErrorPayload)
QV_GOLDEN(file, ArchiveEntryDTO)
QV_GOLDEN(file, ArchiveExtractionDTO)
QV_GOLDEN(file, CreateNodeRequest)
QV_GOLDEN(file, DirectoryEventDTO)
QV_GOLDEN(file, DirectoryPageDTO)
QV_GOLDEN(file, FileContentDTO)
QV_GOLDEN(file, FileDispositionRequest)
QV_GOLDEN(file, FileDispositionResponse)
QV_GOLDEN(file, FileNodeDTO)
QV_GOLDEN(file, ListArchiveRequest)
QV_GOLDEN(file, ListDirectoryRequest)
QV_GOLDEN(file, NodeOperationResponse)
QV_GOLDEN(file, ServiceErrorPayload)
QV_GOLDEN(file, WatchDirectoryRequest)
QV_GOLDEN(file, WriteFileRequest)
QV_GOLDEN(search, SearchMatchDTO)
QV_GOLDEN(search, SearchProgressDTO)
QV_GOLDEN(search, SearchRequest)
QV_GOLDEN(transfer, BeginDownloadRequest)
QV_GOLDEN(transfer, BeginUploadRequest)
QV_GOLDEN(transfer, CancelTransferRequest)
QV_GOLDEN(transfer, CompleteTransferRequest)
QV_GOLDEN(transfer, DownloadStartDTO)
QV_GOLDEN(transfer, ServiceErrorPayload)
QV_GOLDEN(transfer, TransferChunksRequest)
QV_GOLDEN(transfer, UploadAcksRequest)
QV_GOLDEN(transfer, UploadStartDTO)
QV_GOLDEN(workspace, AccessModeDTO)
QV_GOLDEN(workspace, AccessRuleDTO)
QV_GOLDEN(workspace, ListWorkspacesResponse)
QV_GOLDEN(workspace, StateVersionDTO)
QV_GOLDEN(workspace, WorkspaceDTO)
QV_GOLDEN(workspace, WorkspacesChangedEvent)

}  // namespace
}  // namespace qv::contracts
