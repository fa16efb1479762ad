// Conversions of result pages, changes, row keys and cell edits.
#include "contracts/DatabaseContractsResults.h"

#include <chrono>

#include "core/Coder.h"

namespace qv::contracts {

DatabaseResultColumnDTO toDTO(const domain::DatabaseResultColumn& column) { return {column.name, column.declaredType}; }

domain::DatabaseResultColumn toDomain(const DatabaseResultColumnDTO& column) {
  return {column.name, column.declaredType};
}

DatabasePageDTO toDTO(const domain::DatabasePage& page) {
  DatabasePageDTO dto{{}, {}, page.hasMore, page.stoppedBy, page.readMode, wholeMilliseconds(page.elapsed)};
  for (const auto& column : page.columns) dto.columns.push_back(toDTO(column));
  dto.rows.reserve(page.rows.size());
  for (const auto& row : page.rows) {
    auto& cells = dto.rows.emplace_back();
    cells.reserve(row.size());
    for (const auto& cell : row) cells.push_back(toDTO(cell));
  }
  return dto;
}

domain::DatabasePage toDomain(const DatabasePageDTO& page) {
  domain::DatabasePage value{{}, {}, page.hasMore, page.stoppedBy, page.readMode,
                             std::chrono::milliseconds(page.elapsedMilliseconds)};
  for (const auto& column : page.columns) value.columns.push_back(toDomain(column));
  for (const auto& row : page.rows) {
    auto& cells = value.rows.emplace_back();
    for (const auto& cell : row) cells.push_back(toDomain(cell));
  }
  return value;
}

DatabaseChangeDTO toDTO(const domain::DatabaseChange& change) {
  return {change.command, change.rowsAffected, wholeMilliseconds(change.elapsed)};
}

domain::DatabaseChange toDomain(const DatabaseChangeDTO& change) {
  return {change.command, change.rowsAffected, std::chrono::milliseconds(change.elapsedMilliseconds)};
}

DatabaseRowKeyDTO toDTO(const domain::DatabaseRowKey& key) {
  if (auto rowid = qv::as<domain::DatabaseRowKeyCase::rowid>(key)) return {rowid->value, {}};
  std::vector<DatabaseRowKeyDTO::Column> columns;
  for (const auto& entry : std::get<domain::DatabaseRowKeyCase::columns>(key).values)
    columns.push_back({entry.column, toDTO(entry.value)});
  return {{}, std::move(columns)};
}

std::optional<domain::DatabaseRowKey> toDomain(const DatabaseRowKeyDTO& key) {
  if (key.rowid && !key.columns) return domain::DatabaseRowKeyCase::rowid{*key.rowid};
  if (!key.rowid && key.columns && !key.columns->empty()) {
    domain::DatabaseRowKeyCase::columns columns;
    for (const auto& entry : *key.columns) columns.values.push_back({entry.column, toDomain(entry.value)});
    return columns;
  }
  return std::nullopt;
}

DatabaseUpdateCellRequest toDTO(const DatabaseSourceDTO& source, const domain::DatabaseCellUpdate& update,
                                const qv::Uuid& idempotencyKey) {
  return {source,
          update.table,
          toDTO(update.key),
          update.column,
          toDTO(update.previous),
          toDTO(update.value),
          idempotencyKey};
}

std::optional<domain::DatabaseCellUpdate> toDomain(const DatabaseUpdateCellRequest& request) {
  auto key = toDomain(request.key);
  if (!key) return std::nullopt;
  return domain::DatabaseCellUpdate{request.table, std::move(*key), request.column, toDomain(request.previous),
                                    toDomain(request.value)};
}

DatabaseUpdateCellResponse updateCellResponse(const domain::DatabaseValue& value) { return {toDTO(value)}; }

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, DatabaseResultColumnDTO, DatabasePageDTO, DatabaseExecuteRequest, DatabaseChangeDTO,
    DatabaseRowKeyDTO::Column, DatabaseRowKeyDTO, DatabaseUpdateCellRequest, DatabaseUpdateCellResponse)
