// What both server readers share: their timing constants, row intakes and the page a result becomes.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "DatabaseService/postgres/PostgresSession.h"
#include "contracts/DatabaseContractsLimits.h"
#include "domain/ResourceDatabase.h"

namespace qv::databases::detail {

// The client's deadline is the statement time and this grace, so the server's own limit answers first.
inline constexpr auto exchangeGrace = std::chrono::seconds(3);
// Row counting stops once this little of its budget is left.
inline constexpr auto smallestCountBudget = std::chrono::milliseconds(5);
// Unwanted rows read past before a session is given up instead.
inline constexpr std::int64_t drainBytes = 8'388'608;

qv::Duration elapsedSince(std::chrono::steady_clock::time_point started);
// Whole milliseconds, at least 1.
std::int64_t wholeMilliseconds(std::chrono::nanoseconds span);
// The rows of a page after `skip`, at most `keep` of them, within the limits' bytes.
PostgresRowIntake pageIntake(const contracts::DatabaseReaderLimits& limits, std::int64_t skip, std::int64_t keep);
// More rows followed when any was dropped, and then what stopped the page.
domain::DatabasePage resultPage(std::vector<domain::DatabaseResultColumn> columns,
                                std::vector<std::vector<domain::DatabaseValue>> rows, std::int64_t droppedRows,
                                bool stoppedByBytes, std::chrono::steady_clock::time_point started);
// The object's primary-key columns in key order (equal positions keep the column order).
std::vector<const domain::DatabaseColumn*> keyColumns(const domain::DatabaseObject& object);

}  // namespace qv::databases::detail
