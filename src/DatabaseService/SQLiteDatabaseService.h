// The back end of database requests whose source is a SQLite file inside a shared workspace: every
// read, walk and edit runs as a blocking job on the service's bounded executor, tied to a cancellation
// flag, and edits are answered from the ledger when they repeat.
#pragma once

#include <memory>

#include "DatabaseService/CellEditLedger.h"
#include "DatabaseService/DatabaseFinder.h"
#include "DatabaseService/SQLiteCellWriter.h"
#include "DatabaseService/SQLiteReader.h"
#include "contracts/DatabaseServicePort.h"

namespace qv::concurrency {
class BlockingIOExecutor;
}

namespace qv::databases {

class SQLiteDatabaseService final : public contracts::DatabaseServicePort {
 public:
  // The composition root gives it the executor "quorvantel.databases", two jobs at once.
  explicit SQLiteDatabaseService(std::shared_ptr<concurrency::BlockingIOExecutor> executor,
                                 std::shared_ptr<CellEditLedger> ledger = std::make_shared<CellEditLedger>());

  contracts::DatabaseResult<domain::DatabaseCandidates> candidates(
      domain::DatabaseLocation folder, concurrency::CancelToken cancellation = {}) override;
  contracts::DatabaseResult<domain::DatabaseSchema> schema(
      domain::DatabaseLocation database, concurrency::CancelToken cancellation = {}) override;
  contracts::DatabaseResult<domain::DatabasePage> rows(domain::DatabaseLocation database,
                                                       domain::DatabaseRowsQuery request,
                                                       concurrency::CancelToken cancellation = {}) override;
  contracts::DatabaseResult<domain::DatabasePage> query(std::string sql, domain::DatabaseLocation database,
                                                        std::int64_t limit, std::int64_t offset,
                                                        concurrency::CancelToken cancellation = {}) override;
  // The idempotency key is taken as the caller gives it; a caller serving several devices makes it
  // per device.
  contracts::DatabaseResult<domain::DatabaseValue> updateCell(domain::DatabaseCellUpdate update,
                                                              domain::DatabaseLocation database,
                                                              qv::Uuid idempotencyKey) override;
  // Read with the export limits: up to 100,000 rows.
  contracts::DatabaseResult<domain::DatabasePage> export_(
      std::string sql, domain::DatabaseLocation database,
      concurrency::CancelToken cancellation = {}) override;

 private:
  std::shared_ptr<concurrency::BlockingIOExecutor> executor_;
  SQLiteReader reader_{contracts::DatabaseLimits::pageReader};
  SQLiteReader exportReader_{contracts::DatabaseExportLimits::reader};
  DatabaseFinder finder_;
  SQLiteCellWriter writer_;
  std::shared_ptr<CellEditLedger> ledger_;
};

}  // namespace qv::databases
