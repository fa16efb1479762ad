// The back end of database requests whose source is a simulator app's store: listings and reads of the
// stores the device set finds, on an executor of its own. Stores are only ever read.
#pragma once

#include <filesystem>
#include <memory>

#include "DatabaseService/SQLiteReader.h"
#include "DatabaseService/SimulatorDeviceSet.h"
#include "contracts/DatabaseServicePort.h"

namespace qv::concurrency {
class BlockingIOExecutor;
}

namespace qv::databases {

class SimulatorDatabaseService final : public contracts::SimulatorDatabasePort {
 public:
  static constexpr const char* executorLabel = "quorvantel.databases.simulators";
  static constexpr std::int64_t executorSlots = 2;

  // The simulator's devices folder below a home folder.
  static std::filesystem::path devicesFolder(const std::filesystem::path& home);

  // The composition root gives it its own executor, never shared with the workspace files' one.
  SimulatorDatabaseService(std::filesystem::path root,
                           std::shared_ptr<concurrency::BlockingIOExecutor> executor);

  contracts::DatabaseResult<domain::SimulatorStores> stores(
      concurrency::CancelToken cancellation = {}) override;
  // Never editable.
  contracts::DatabaseResult<domain::DatabaseSchema> schema(
      domain::SimulatorStoreReference store, concurrency::CancelToken cancellation = {}) override;
  contracts::DatabaseResult<domain::DatabasePage> rows(domain::SimulatorStoreReference store,
                                                       domain::DatabaseRowsQuery request,
                                                       concurrency::CancelToken cancellation = {}) override;
  contracts::DatabaseResult<domain::DatabasePage> query(std::string sql,
                                                        domain::SimulatorStoreReference store,
                                                        std::int64_t limit, std::int64_t offset,
                                                        concurrency::CancelToken cancellation = {}) override;
  // From the first row, with the export limits.
  contracts::DatabaseResult<domain::DatabasePage> export_(
      std::string sql, domain::SimulatorStoreReference store,
      concurrency::CancelToken cancellation = {}) override;

 private:
  SimulatorDeviceSet deviceSet_;
  SQLiteReader reader_{contracts::DatabaseLimits::pageReader};
  SQLiteReader exportReader_{contracts::DatabaseExportLimits::reader};
  std::shared_ptr<concurrency::BlockingIOExecutor> executor_;
};

}  // namespace qv::databases
