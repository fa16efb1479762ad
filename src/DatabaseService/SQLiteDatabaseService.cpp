// The SQLite back end's jobs on its bounded executor.
#include "DatabaseService/SQLiteDatabaseService.h"

#include "DatabaseService/detail/GuardedJob.h"

namespace qv::databases {

using detail::Job;
using detail::runGuarded;

SQLiteDatabaseService::SQLiteDatabaseService(std::shared_ptr<concurrency::BlockingIOExecutor> executor,
                                             std::shared_ptr<CellEditLedger> ledger)
    : executor_(std::move(executor)), ledger_(std::move(ledger)) {}

contracts::DatabaseResult<domain::DatabaseCandidates> SQLiteDatabaseService::candidates(
    domain::DatabaseLocation folder, concurrency::CancelToken cancellation) {
  Job<domain::DatabaseCandidates> job = [finder = finder_,
                                         folder](const std::shared_ptr<CancellationFlag>& flag) {
    return DatabaseExpected<domain::DatabaseCandidates>(
        finder.find(folder.fileURL, folder.path.workspace, *flag));
  };
  co_return co_await runGuarded(executor_, std::move(job), std::move(cancellation));
}

contracts::DatabaseResult<domain::DatabaseSchema> SQLiteDatabaseService::schema(
    domain::DatabaseLocation database, concurrency::CancelToken cancellation) {
  Job<domain::DatabaseSchema> job = [reader = reader_,
                                     database](const std::shared_ptr<CancellationFlag>& flag) {
    return reader.schema(database.fileURL, flag);
  };
  co_return co_await runGuarded(executor_, std::move(job), std::move(cancellation));
}

contracts::DatabaseResult<domain::DatabasePage> SQLiteDatabaseService::rows(
    domain::DatabaseLocation database, domain::DatabaseRowsQuery request,
    concurrency::CancelToken cancellation) {
  Job<domain::DatabasePage> job = [reader = reader_, database, request = std::move(request)](
                                      const std::shared_ptr<CancellationFlag>& flag) {
    return reader.rows(database.fileURL, request, flag);
  };
  co_return co_await runGuarded(executor_, std::move(job), std::move(cancellation));
}

contracts::DatabaseResult<domain::DatabasePage> SQLiteDatabaseService::query(
    std::string sql, domain::DatabaseLocation database, std::int64_t limit, std::int64_t offset,
    concurrency::CancelToken cancellation) {
  Job<domain::DatabasePage> job = [reader = reader_, database, sql = std::move(sql), limit,
                                   offset](const std::shared_ptr<CancellationFlag>& flag) {
    return reader.query(sql, database.fileURL, limit, offset, flag);
  };
  co_return co_await runGuarded(executor_, std::move(job), std::move(cancellation));
}

contracts::DatabaseResult<domain::DatabasePage> SQLiteDatabaseService::export_(
    std::string sql, domain::DatabaseLocation database, concurrency::CancelToken cancellation) {
  Job<domain::DatabasePage> job = [reader = exportReader_, database,
                                   sql = std::move(sql)](const std::shared_ptr<CancellationFlag>& flag) {
    return reader.query(sql, database.fileURL, contracts::DatabaseExportLimits::rows, 0, flag);
  };
  co_return co_await runGuarded(executor_, std::move(job), std::move(cancellation));
}

contracts::DatabaseResult<domain::DatabaseValue> SQLiteDatabaseService::updateCell(
    domain::DatabaseCellUpdate update, domain::DatabaseLocation database, qv::Uuid idempotencyKey) {
  CellEditRequest request{{}, idempotencyKey, database.fileURL.native(), update};
  // Read before the first suspension.
  auto executor = executor_;
  auto writer = writer_;
  auto ledger = ledger_;
  auto remembered = co_await ledger->claim(request);
  if (remembered) co_return std::move(*remembered);
  // The job reports to the ledger itself, so an edit it applied is remembered even when the coroutine
  // waiting for it is destroyed; a job that never runs ends the claim as interrupted.
  auto claim = std::make_shared<CellEditLedger::Claim>(std::move(ledger), std::move(request));
  // Once started an edit runs to its end: the writer is never handed the flag.
  Job<domain::DatabaseValue> job = [writer = std::move(writer), update = std::move(update),
                                    file = database.fileURL,
                                    claim](const std::shared_ptr<CancellationFlag>&) {
    auto written = writer.write(update, file);
    claim->finish(written);
    return written;
  };
  claim.reset();
  co_return co_await runGuarded(std::move(executor), std::move(job), {});
}

}  // namespace qv::databases
