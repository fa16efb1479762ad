// The coders of the query-export payloads, compiled here once for every unit that uses them.
#include "contracts/DatabaseExportContracts.h"

#include "core/Coder.h"

QV_CODED_HERE(qv::contracts, DatabaseExportRequest, DatabaseExportResponse)
