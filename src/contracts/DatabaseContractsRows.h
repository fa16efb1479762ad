// Reading data: the rows request of a table browse (with its filters, sort and bounds) and the query request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/DatabaseContracts.h"
#include "core/CoderFwd.h"
#include "core/Record.h"
#include "domain/ResourceDatabase.h"

namespace qv::contracts {

struct DatabaseFilterDTO {
  std::string column;
  domain::DatabaseFilterRelation relation = domain::DatabaseFilterRelation::equals;
  std::optional<DatabaseValueDTO> value;
  friend bool operator==(const DatabaseFilterDTO&, const DatabaseFilterDTO&) = default;
};
QV_RECORD(DatabaseFilterDTO, column, relation, value)

struct DatabaseSortDTO {
  std::string column;
  bool descending = false;
  friend bool operator==(const DatabaseSortDTO&, const DatabaseSortDTO&) = default;
};
QV_RECORD(DatabaseSortDTO, column, descending)

// Table, namespace, column and search texts arrive as free text and travel on unchanged: the back ends
// quote names against the database's own catalogue and bind values, nothing here builds SQL.
struct DatabaseRowsRequest {
  DatabaseSourceDTO source;
  std::string table;
  std::optional<std::string> namespace_;
  std::vector<DatabaseFilterDTO> filters;
  std::optional<DatabaseSortDTO> sort;
  std::int64_t offset = 0;
  std::int64_t limit = 0;
  std::optional<std::string> search;
  friend bool operator==(const DatabaseRowsRequest&, const DatabaseRowsRequest&) = default;
};
QV_RECORD_FIELDS(DatabaseRowsRequest, qv::field("source", &DatabaseRowsRequest::source),
                 qv::field("table", &DatabaseRowsRequest::table),
                 qv::field("namespace", &DatabaseRowsRequest::namespace_),
                 qv::field("filters", &DatabaseRowsRequest::filters), qv::field("sort", &DatabaseRowsRequest::sort),
                 qv::field("offset", &DatabaseRowsRequest::offset), qv::field("limit", &DatabaseRowsRequest::limit),
                 qv::field("search", &DatabaseRowsRequest::search))
QV_CHECK_RECORD(DatabaseRowsRequest, source, table, namespace_, filters, sort, offset, limit, search)

// The statement is carried as sent; the back end decides whether it only reads.
struct DatabaseQueryRequest {
  DatabaseSourceDTO source;
  std::string sql;
  std::int64_t limit = 0;
  std::optional<std::int64_t> offset;
  friend bool operator==(const DatabaseQueryRequest&, const DatabaseQueryRequest&) = default;
};
QV_RECORD(DatabaseQueryRequest, source, sql, limit, offset)

DatabaseFilterDTO toDTO(const domain::DatabaseFilter& filter);
domain::DatabaseFilter toDomain(const DatabaseFilterDTO& filter);
DatabaseSortDTO toDTO(const domain::DatabaseSort& sort);
domain::DatabaseSort toDomain(const DatabaseSortDTO& sort);
// The request for a source and a query, everything copied and nothing bounded (the device's side).
DatabaseRowsRequest toDTO(const DatabaseSourceDTO& source, const domain::DatabaseRowsQuery& query);
// The query the back end runs, with the request's bounds applied: offset at least 0, limit clamped to
// 1...500, the search cut to its first 200 grapheme clusters and then trimmed (absent when empty).
domain::DatabaseRowsQuery toDomain(const DatabaseRowsRequest& request);

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, DatabaseFilterDTO, DatabaseSortDTO, DatabaseRowsRequest, DatabaseQueryRequest)
