// The coders of the transfer payloads, compiled here once for every unit that uses them.
#include "contracts/TransferContracts.h"

#include "core/Coder.h"

QV_CODED_HERE(qv::contracts, BeginDownloadRequest, DownloadStartDTO, TransferChunksRequest, TransferAckDTO,
    UploadAcksRequest, CompleteTransferRequest, CancelTransferRequest, BeginUploadRequest, UploadStartDTO)
