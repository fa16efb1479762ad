// The coders of the whole-text read and save payloads, compiled here once for every unit that uses them.
#include "contracts/FileContractsContent.h"

#include "core/Coder.h"

QV_CODED_HERE(qv::contracts, ReadFileRequest, FileContentDTO, WriteFileRequest, WriteFileResponse)
