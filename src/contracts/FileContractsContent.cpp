// The coding of the FileContractsContent types, compiled once for every unit that uses them.
#include "contracts/FileContractsContent.h"

#include "core/Coder.h"

QV_CODED_HERE(qv::contracts, ReadFileRequest, FileContentDTO, WriteFileRequest, WriteFileResponse)
