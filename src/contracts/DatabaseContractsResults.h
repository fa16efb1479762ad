// What a read produced and what a change asks for: result pages, changing statements and single-cell edits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/ContractCoding.h"
#include "contracts/DatabaseContracts.h"
#include "core/CoderFwd.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Uuid.h"
#include "domain/ResourceDatabase.h"

namespace qv::contracts {

struct DatabaseResultColumnDTO {
  std::string name;
  std::optional<std::string> declaredType;
  friend bool operator==(const DatabaseResultColumnDTO&, const DatabaseResultColumnDTO&) = default;
};
QV_RECORD(DatabaseResultColumnDTO, name, declaredType)

struct DatabasePageDTO {
  std::vector<DatabaseResultColumnDTO> columns;
  std::vector<std::vector<DatabaseValueDTO>> rows;
  bool hasMore = false;
  std::optional<domain::DatabaseStop> stoppedBy;
  domain::DatabaseReadMode readMode = domain::DatabaseReadMode::live;
  std::int64_t elapsedMilliseconds = 0;
  friend bool operator==(const DatabasePageDTO&, const DatabasePageDTO&) = default;
};
QV_RECORD(DatabasePageDTO, columns, rows, hasMore, stoppedBy, readMode, elapsedMilliseconds)

// One changing statement for a server connection, carried as sent; the key makes a repeat harmless.
struct DatabaseExecuteRequest {
  DatabaseSourceDTO source;
  std::string sql;
  qv::Uuid idempotencyKey;
  friend bool operator==(const DatabaseExecuteRequest&, const DatabaseExecuteRequest&) = default;
};
QV_RECORD(DatabaseExecuteRequest, source, sql, idempotencyKey)

struct DatabaseChangeDTO {
  std::string command;
  std::optional<std::int64_t> rowsAffected;
  std::int64_t elapsedMilliseconds = 0;
  friend bool operator==(const DatabaseChangeDTO&, const DatabaseChangeDTO&) = default;
};
QV_RECORD(DatabaseChangeDTO, command, rowsAffected, elapsedMilliseconds)

// Exactly one of the two fields is meant to be present; anything else names no row.
struct DatabaseRowKeyDTO {
  struct Column {
    std::string column;
    DatabaseValueDTO value;
    friend bool operator==(const Column&, const Column&) = default;
  };

  std::optional<std::int64_t> rowid;
  std::optional<std::vector<Column>> columns;
  friend bool operator==(const DatabaseRowKeyDTO&, const DatabaseRowKeyDTO&) = default;
};
QV_RECORD(DatabaseRowKeyDTO::Column, column, value)
QV_RECORD(DatabaseRowKeyDTO, rowid, columns)

struct DatabaseUpdateCellRequest {
  DatabaseSourceDTO source;
  std::string table;
  DatabaseRowKeyDTO key;
  std::string column;
  DatabaseValueDTO previous;
  DatabaseValueDTO value;
  qv::Uuid idempotencyKey;
  friend bool operator==(const DatabaseUpdateCellRequest&, const DatabaseUpdateCellRequest&) = default;
};
QV_RECORD(DatabaseUpdateCellRequest, source, table, key, column, previous, value, idempotencyKey)

struct DatabaseUpdateCellResponse {
  DatabaseValueDTO value;
  friend bool operator==(const DatabaseUpdateCellResponse&, const DatabaseUpdateCellResponse&) = default;
};
QV_RECORD(DatabaseUpdateCellResponse, value)

DatabaseResultColumnDTO toDTO(const domain::DatabaseResultColumn& column);
domain::DatabaseResultColumn toDomain(const DatabaseResultColumnDTO& column);
DatabasePageDTO toDTO(const domain::DatabasePage& page);
domain::DatabasePage toDomain(const DatabasePageDTO& page);
DatabaseChangeDTO toDTO(const domain::DatabaseChange& change);
domain::DatabaseChange toDomain(const DatabaseChangeDTO& change);
DatabaseRowKeyDTO toDTO(const domain::DatabaseRowKey& key);
// A rowid alone, or a non-empty columns list alone; every other shape gives no key.
std::optional<domain::DatabaseRowKey> toDomain(const DatabaseRowKeyDTO& key);
DatabaseUpdateCellRequest toDTO(const DatabaseSourceDTO& source, const domain::DatabaseCellUpdate& update,
                                const qv::Uuid& idempotencyKey);
// None when the row key names no row; the agent refuses such an edit with editRejected(keyMismatch).
std::optional<domain::DatabaseCellUpdate> toDomain(const DatabaseUpdateCellRequest& request);
DatabaseUpdateCellResponse updateCellResponse(const domain::DatabaseValue& value);

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, DatabaseResultColumnDTO, DatabasePageDTO, DatabaseExecuteRequest, DatabaseChangeDTO,
    DatabaseRowKeyDTO::Column, DatabaseRowKeyDTO, DatabaseUpdateCellRequest, DatabaseUpdateCellResponse)
