// The shared defaults of the database ports: exports refused until a back end supplies its own.
#include "contracts/DatabaseServicePort.h"

namespace qv::contracts {

// None of the defaults touches the port object, so they hold nothing that could dangle.

DatabaseResult<domain::DatabasePage> DatabaseServicePort::export_(std::string, domain::DatabaseLocation,
                                                                  concurrency::CancelToken) {
  co_return std::unexpected(domain::DatabaseErrorCase::unsupportedSource{});
}

DatabaseResult<domain::DatabasePage> ServerDatabasePort::export_(std::string, domain::DatabaseConnectionID) {
  co_return std::unexpected(domain::DatabaseErrorCase::unsupportedSource{});
}

DatabaseResult<domain::DatabasePage> SimulatorDatabasePort::export_(std::string,
                                                                    domain::SimulatorStoreReference,
                                                                    concurrency::CancelToken) {
  co_return std::unexpected(domain::DatabaseErrorCase::unsupportedSource{});
}

RemoteDatabaseResult<DatabaseExportResult> RemoteDatabaseService::export_(std::string, DatabaseSourceDTO,
                                                                          DatabaseExportDestination) {
  co_return std::unexpected(RemoteDatabaseErrorCase::incompatible{});
}

}  // namespace qv::contracts
