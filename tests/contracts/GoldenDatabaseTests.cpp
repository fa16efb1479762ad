// The golden wire texts of databases:
// each canonical text reads and writes back byte for byte, each lenient text reads as its canonical
// twin, and each refused text fails at its expected JSON path.
#include <gtest/gtest.h>

#include "GoldenRegistration.h"
#include "contracts/DatabaseContracts.h"
#include "contracts/DatabaseContractsCatalog.h"
#include "contracts/DatabaseContractsErrors.h"
#include "contracts/DatabaseContractsResults.h"
#include "contracts/DatabaseContractsRows.h"
#include "contracts/DatabaseContractsSchema.h"
#include "contracts/DatabaseExportContracts.h"
#include "contracts/ServiceErrorPayload.h"

namespace qv::contracts {
namespace {

QV_GOLDEN(database, DatabaseCandidatesDTO)
QV_GOLDEN(database, DatabaseCandidatesRequest)
QV_GOLDEN(database, DatabaseChangeDTO)
QV_GOLDEN(database, DatabaseConnectionDTO)
QV_GOLDEN(database, DatabaseExportRequest)
QV_GOLDEN(database, DatabaseExportResponse)
QV_GOLDEN(database, DatabasePageDTO)
QV_GOLDEN(database, DatabaseQueryRequest)
QV_GOLDEN(database, DatabaseRowKeyDTO)
QV_GOLDEN(database, DatabaseRowsRequest)
QV_GOLDEN(database, DatabaseSchemaDTO)
QV_GOLDEN(database, DatabaseSimulatorStoreDTO)
QV_GOLDEN(database, DatabaseSimulatorStoresDTO)
QV_GOLDEN(database, DatabaseSourceDTO)
QV_GOLDEN(database, DatabaseUpdateCellResponse)
QV_GOLDEN(database, DatabaseValueDTO)
QV_GOLDEN(database, ServiceErrorPayload)

}  // namespace
}  // namespace qv::contracts
