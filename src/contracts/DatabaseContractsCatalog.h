// The two lists beside workspace files: the owner's saved server connections and the simulators' app stores.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/CoderFwd.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Uuid.h"
#include "domain/Identifiers.h"
#include "domain/ResourceDatabase.h"

namespace qv::contracts {

// Never carries the user name, the password or the root certificate of the connection.
struct DatabaseConnectionDTO {
  domain::DatabaseConnectionID id;
  std::string name;
  std::string engine;
  std::string host;
  std::int64_t port = 0;
  std::string database;
  std::string encryption;
  bool allowsChanges = false;
  friend bool operator==(const DatabaseConnectionDTO&, const DatabaseConnectionDTO&) = default;
};
QV_RECORD(DatabaseConnectionDTO, id, name, engine, host, port, database, encryption, allowsChanges)

struct DatabaseConnectionsDTO {
  std::vector<DatabaseConnectionDTO> connections;
  friend bool operator==(const DatabaseConnectionsDTO&, const DatabaseConnectionsDTO&) = default;
};
QV_RECORD(DatabaseConnectionsDTO, connections)

struct DatabaseSimulatorStoreDTO {
  qv::Uuid device;
  std::string deviceName;
  std::optional<std::string> runtime;
  bool booted = false;
  std::string container;
  std::string containerKind;
  std::optional<std::string> appName;
  std::vector<std::string> path;
  std::int64_t size = 0;
  qv::Timestamp modifiedAt{};
  friend bool operator==(const DatabaseSimulatorStoreDTO&, const DatabaseSimulatorStoreDTO&) = default;
};
QV_RECORD(DatabaseSimulatorStoreDTO, device, deviceName, runtime, booted, container, containerKind, appName, path, size,
          modifiedAt)

struct DatabaseSimulatorStoresDTO {
  std::vector<DatabaseSimulatorStoreDTO> stores;
  bool truncated = false;
  friend bool operator==(const DatabaseSimulatorStoresDTO&, const DatabaseSimulatorStoresDTO&) = default;
};
QV_RECORD(DatabaseSimulatorStoresDTO, stores, truncated)

DatabaseConnectionDTO toDTO(const domain::DatabaseConnectionSummary& connection);
// None for an engine other than "postgresql" or "mysql"; an encryption other than "required" or
// "verified" reads as none.
std::optional<domain::DatabaseConnectionSummary> toDomain(const DatabaseConnectionDTO& connection);
DatabaseSimulatorStoreDTO toDTO(const domain::SimulatorStore& store);
// Any container kind other than "group" reads as an app container.
domain::SimulatorStore toDomain(const DatabaseSimulatorStoreDTO& store);
DatabaseSimulatorStoresDTO toDTO(const domain::SimulatorStores& stores);
domain::SimulatorStores toDomain(const DatabaseSimulatorStoresDTO& stores);

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, DatabaseConnectionDTO, DatabaseConnectionsDTO, DatabaseSimulatorStoreDTO,
    DatabaseSimulatorStoresDTO)
