// The three back ends the database request service reaches (workspace SQLite files, saved server
// connections, simulator stores) and the device side's database interface.
//
// Table, namespace, column and sort names and search texts arrive from devices as free text, and SQL
// as given; the ports carry them unchanged. A back end never splices them into SQL: it quotes names
// only after finding them in the database's own catalogue (anything else is objectNotFound or
// columnNotFound) and binds every value as a parameter. A device's statement runs only under the back
// end's own read-only or change rules, which decide refusals (rejected) before anything runs.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "Concurrency/Async.h"
#include "contracts/DatabaseContracts.h"
#include "contracts/DatabaseContractsCatalog.h"
#include "contracts/DatabaseContractsErrors.h"
#include "contracts/DatabaseContractsResults.h"
#include "contracts/DatabaseContractsRows.h"
#include "contracts/DatabaseContractsSchema.h"
#include "contracts/DatabaseExportContracts.h"
#include "core/Uuid.h"
#include "domain/Identifiers.h"
#include "domain/ResourceDatabase.h"

namespace qv::contracts {

template <class T>
using DatabaseResult = concurrency::Async<std::expected<T, domain::DatabaseError>>;

// Every operation may run while others on the same back end are still running; each back end bounds
// its own concurrent work. A read stops, failing as interrupted, once its cancellation token is stopped
// (the request's session has ended); an edit once started runs to its end. Arguments are taken by value: they
// live in the coroutine frame.
//
// Repeated changes: updateCell and execute remember the outcome of each applied change under its
// idempotency key for 600 s (older keys are dropped before each look-up) and answer a remembered key
// with the remembered outcome instead of applying the change again.

// SQLite files inside the owner's workspaces, already resolved through the path guard.
class DatabaseServicePort {
 public:
  virtual ~DatabaseServicePort() = default;

  virtual DatabaseResult<domain::DatabaseCandidates> candidates(
      domain::DatabaseLocation folder, concurrency::CancelToken cancellation = {}) = 0;
  virtual DatabaseResult<domain::DatabaseSchema> schema(domain::DatabaseLocation database,
                                                        concurrency::CancelToken cancellation = {}) = 0;
  virtual DatabaseResult<domain::DatabasePage> rows(domain::DatabaseLocation database,
                                                    domain::DatabaseRowsQuery request,
                                                    concurrency::CancelToken cancellation = {}) = 0;
  virtual DatabaseResult<domain::DatabasePage> query(std::string sql, domain::DatabaseLocation database,
                                                     std::int64_t limit, std::int64_t offset,
                                                     concurrency::CancelToken cancellation = {}) = 0;
  // The value the cell holds afterwards. readOnly when the file opens only for reading, rowNotFound when
  // no row answers to the key, valueChanged (with the present value) when the cell no longer holds
  // `previous`.
  virtual DatabaseResult<domain::DatabaseValue> updateCell(domain::DatabaseCellUpdate update,
                                                           domain::DatabaseLocation database,
                                                           qv::Uuid idempotencyKey) = 0;
  // The rows to export, read with the export limits. A back end without exports refuses with
  // unsupportedSource.
  virtual DatabaseResult<domain::DatabasePage> export_(std::string sql, domain::DatabaseLocation database,
                                                       concurrency::CancelToken cancellation = {});
};

// The PostgreSQL and MySQL connections the owner saved.
class ServerDatabasePort {
 public:
  virtual ~ServerDatabasePort() = default;

  // The saved connections, in catalogue order.
  virtual concurrency::Async<std::vector<domain::DatabaseConnectionSummary>> connections() = 0;
  virtual DatabaseResult<domain::DatabaseSchema> schema(domain::DatabaseConnectionID connection) = 0;
  virtual DatabaseResult<domain::DatabasePage> rows(domain::DatabaseConnectionID connection,
                                                    domain::DatabaseRowsQuery request) = 0;
  virtual DatabaseResult<domain::DatabasePage> query(std::string sql, domain::DatabaseConnectionID connection,
                                                     std::int64_t limit, std::int64_t offset) = 0;
  // connectionNotFound for a connection that is not saved, changesNotAllowed when its owner did not
  // allow changes.
  virtual DatabaseResult<domain::DatabaseChange> execute(std::string sql,
                                                         domain::DatabaseConnectionID connection,
                                                         qv::Uuid idempotencyKey) = 0;
  // The name under which the access journal records an operation on the connection.
  virtual std::optional<std::string> journalName(const domain::DatabaseConnectionID& connection) const = 0;
  virtual DatabaseResult<domain::DatabasePage> export_(std::string sql,
                                                       domain::DatabaseConnectionID connection);
};

// The SQLite stores of the simulators' apps.
class SimulatorDatabasePort {
 public:
  virtual ~SimulatorDatabasePort() = default;

  virtual DatabaseResult<domain::SimulatorStores> stores(concurrency::CancelToken cancellation = {}) = 0;
  virtual DatabaseResult<domain::DatabaseSchema> schema(domain::SimulatorStoreReference store,
                                                        concurrency::CancelToken cancellation = {}) = 0;
  virtual DatabaseResult<domain::DatabasePage> rows(domain::SimulatorStoreReference store,
                                                    domain::DatabaseRowsQuery request,
                                                    concurrency::CancelToken cancellation = {}) = 0;
  virtual DatabaseResult<domain::DatabasePage> query(std::string sql, domain::SimulatorStoreReference store,
                                                     std::int64_t limit, std::int64_t offset,
                                                     concurrency::CancelToken cancellation = {}) = 0;
  virtual DatabaseResult<domain::DatabasePage> export_(std::string sql, domain::SimulatorStoreReference store,
                                                       concurrency::CancelToken cancellation = {});
};

template <class T>
using RemoteDatabaseResult = concurrency::Async<std::expected<T, RemoteDatabaseError>>;

// The device side of the database area, one operation per request; the agent never implements it.
class RemoteDatabaseService {
 public:
  virtual ~RemoteDatabaseService() = default;

  virtual RemoteDatabaseResult<DatabaseCandidatesDTO> candidates(DatabaseCandidatesRequest request) = 0;
  virtual RemoteDatabaseResult<DatabaseSchemaDTO> schema(DatabaseSchemaRequest request) = 0;
  virtual RemoteDatabaseResult<DatabasePageDTO> rows(DatabaseRowsRequest request) = 0;
  virtual RemoteDatabaseResult<DatabasePageDTO> query(DatabaseQueryRequest request) = 0;
  virtual RemoteDatabaseResult<DatabaseUpdateCellResponse> updateCell(DatabaseUpdateCellRequest request) = 0;
  virtual RemoteDatabaseResult<DatabaseConnectionsDTO> connections() = 0;
  virtual RemoteDatabaseResult<DatabaseChangeDTO> execute(DatabaseExecuteRequest request) = 0;
  virtual RemoteDatabaseResult<DatabaseSimulatorStoresDTO> simulatorStores() = 0;
  // Fails with incompatible unless an implementation supplies its own.
  virtual RemoteDatabaseResult<DatabaseExportResult> export_(std::string sql, DatabaseSourceDTO source,
                                                             DatabaseExportDestination destination);
};

}  // namespace qv::contracts
