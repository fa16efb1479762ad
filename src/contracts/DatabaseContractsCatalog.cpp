// Conversions of the connection and simulator store lists; reading back is lenient where the Part allows it.
#include "contracts/DatabaseContractsCatalog.h"

#include "core/Coder.h"
#include "core/Enum.h"

namespace qv::contracts {

DatabaseConnectionDTO toDTO(const domain::DatabaseConnectionSummary& connection) {
  return {connection.id,
          connection.name,
          std::string(qv::rawValue(connection.engine)),
          connection.host,
          connection.port,
          connection.database,
          std::string(qv::rawValue(connection.encryption)),
          connection.allowsChanges};
}

std::optional<domain::DatabaseConnectionSummary> toDomain(const DatabaseConnectionDTO& connection) {
  const auto engine = qv::fromRaw<domain::DatabaseEngine>(connection.engine);
  if (!engine) return std::nullopt;
  auto encryption = qv::fromRaw<domain::DatabaseEncryption>(connection.encryption);
  return domain::DatabaseConnectionSummary{connection.id,
                                           connection.name,
                                           *engine,
                                           connection.host,
                                           connection.port,
                                           connection.database,
                                           encryption.value_or(domain::DatabaseEncryption::none),
                                           connection.allowsChanges};
}

DatabaseSimulatorStoreDTO toDTO(const domain::SimulatorStore& store) {
  return {store.reference.device,
          store.deviceName,
          store.runtime,
          store.booted,
          store.reference.container,
          store.containerKind == domain::SimulatorContainerKind::group ? "group" : "app",
          store.appName,
          store.reference.path,
          store.size,
          store.modifiedAt};
}

domain::SimulatorStore toDomain(const DatabaseSimulatorStoreDTO& store) {
  return {{store.device, store.container, store.path},
          store.deviceName,
          store.runtime,
          store.booted,
          store.containerKind == "group" ? domain::SimulatorContainerKind::group : domain::SimulatorContainerKind::app,
          store.appName,
          store.size,
          store.modifiedAt};
}

DatabaseSimulatorStoresDTO toDTO(const domain::SimulatorStores& stores) {
  DatabaseSimulatorStoresDTO dto{{}, stores.truncated};
  for (const auto& store : stores.stores) dto.stores.push_back(toDTO(store));
  return dto;
}

domain::SimulatorStores toDomain(const DatabaseSimulatorStoresDTO& stores) {
  domain::SimulatorStores value{{}, stores.truncated};
  for (const auto& store : stores.stores) value.stores.push_back(toDomain(store));
  return value;
}

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, DatabaseConnectionDTO, DatabaseConnectionsDTO, DatabaseSimulatorStoreDTO,
    DatabaseSimulatorStoresDTO)
