// The server readers' shared pieces.
#include "DatabaseService/detail/ServerPages.h"

#include <algorithm>

namespace qv::databases::detail {

qv::Duration elapsedSince(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration_cast<qv::Duration>(std::chrono::steady_clock::now() - started);
}

std::int64_t wholeMilliseconds(std::chrono::nanoseconds span) {
  return std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count(), 1);
}

PostgresRowIntake pageIntake(const contracts::DatabaseReaderLimits& limits, std::int64_t skip, std::int64_t keep) {
  PostgresRowIntake intake;
  intake.skip = skip;
  intake.keep = keep;
  intake.byteBudget = limits.responseBytes;
  intake.textLimit = limits.textCellBytes;
  intake.blobPrefix = limits.blobPrefixBytes;
  intake.drainBytes = drainBytes;
  return intake;
}

domain::DatabasePage resultPage(std::vector<domain::DatabaseResultColumn> columns,
                                std::vector<std::vector<domain::DatabaseValue>> rows, std::int64_t droppedRows,
                                bool stoppedByBytes, std::chrono::steady_clock::time_point started) {
  domain::DatabasePage page;
  page.columns = std::move(columns);
  page.rows = std::move(rows);
  page.hasMore = droppedRows > 0;
  if (page.hasMore) page.stoppedBy = stoppedByBytes ? domain::DatabaseStop::bytes : domain::DatabaseStop::rows;
  page.readMode = domain::DatabaseReadMode::live;
  page.elapsed = elapsedSince(started);
  return page;
}

std::vector<const domain::DatabaseColumn*> keyColumns(const domain::DatabaseObject& object) {
  std::vector<const domain::DatabaseColumn*> keys;
  for (const auto& column : object.columns) {
    if (column.primaryKeyPosition > 0) keys.push_back(&column);
  }
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto* a, const auto* b) { return a->primaryKeyPosition < b->primaryKeyPosition; });
  return keys;
}

}  // namespace qv::databases::detail
