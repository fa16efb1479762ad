// The simulator stores' jobs: each resolves its reference on the executor, just before the file is read.
#include "DatabaseService/SimulatorDatabaseService.h"

#include "DatabaseService/detail/GuardedJob.h"
#include "core/Error.h"

namespace qv::databases {

using detail::Job;
using detail::runGuarded;

std::filesystem::path SimulatorDatabaseService::devicesFolder(const std::filesystem::path& home) {
  return home / "Library/Developer/CoreSimulator/Devices";
}

SimulatorDatabaseService::SimulatorDatabaseService(std::filesystem::path root,
                                                   std::shared_ptr<concurrency::BlockingIOExecutor> executor)
    : deviceSet_{std::move(root), 50'000, 200}, executor_(std::move(executor)) {}

contracts::DatabaseResult<domain::SimulatorStores> SimulatorDatabaseService::stores(
    concurrency::CancelToken cancellation) {
  Job<domain::SimulatorStores> job = [set = deviceSet_](const std::shared_ptr<CancellationFlag>& flag) {
    return DatabaseExpected<domain::SimulatorStores>(set.stores(*flag));
  };
  co_return co_await runGuarded(executor_, std::move(job), std::move(cancellation));
}

contracts::DatabaseResult<domain::DatabaseSchema> SimulatorDatabaseService::schema(
    domain::SimulatorStoreReference store, concurrency::CancelToken cancellation) {
  Job<domain::DatabaseSchema> job =
      [set = deviceSet_, reader = reader_,
       store](const std::shared_ptr<CancellationFlag>& flag) -> DatabaseExpected<domain::DatabaseSchema> {
    auto file = QV_TRY(set.fileURL(store));
    auto schema = QV_TRY(reader.schema(file, flag));
    schema.editable = false;
    return schema;
  };
  co_return co_await runGuarded(executor_, std::move(job), std::move(cancellation));
}

contracts::DatabaseResult<domain::DatabasePage> SimulatorDatabaseService::rows(
    domain::SimulatorStoreReference store, domain::DatabaseRowsQuery request,
    concurrency::CancelToken cancellation) {
  Job<domain::DatabasePage> job =
      [set = deviceSet_, reader = reader_, store, request = std::move(request)](
          const std::shared_ptr<CancellationFlag>& flag) -> DatabaseExpected<domain::DatabasePage> {
    auto file = QV_TRY(set.fileURL(store));
    return reader.rows(file, request, flag);
  };
  co_return co_await runGuarded(executor_, std::move(job), std::move(cancellation));
}

contracts::DatabaseResult<domain::DatabasePage> SimulatorDatabaseService::query(
    std::string sql, domain::SimulatorStoreReference store, std::int64_t limit, std::int64_t offset,
    concurrency::CancelToken cancellation) {
  Job<domain::DatabasePage> job =
      [set = deviceSet_, reader = reader_, store, sql = std::move(sql), limit,
       offset](const std::shared_ptr<CancellationFlag>& flag) -> DatabaseExpected<domain::DatabasePage> {
    auto file = QV_TRY(set.fileURL(store));
    return reader.query(sql, file, limit, offset, flag);
  };
  co_return co_await runGuarded(executor_, std::move(job), std::move(cancellation));
}

contracts::DatabaseResult<domain::DatabasePage> SimulatorDatabaseService::export_(
    std::string sql, domain::SimulatorStoreReference store, concurrency::CancelToken cancellation) {
  Job<domain::DatabasePage> job =
      [set = deviceSet_, reader = exportReader_, store, sql = std::move(sql)](
          const std::shared_ptr<CancellationFlag>& flag) -> DatabaseExpected<domain::DatabasePage> {
    auto file = QV_TRY(set.fileURL(store));
    return reader.query(sql, file, contracts::DatabaseExportLimits::rows, 0, flag);
  };
  co_return co_await runGuarded(executor_, std::move(job), std::move(cancellation));
}

}  // namespace qv::databases
