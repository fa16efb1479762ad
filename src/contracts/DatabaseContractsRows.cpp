// Conversions of the rows request; the bounds of a table browse are applied here.
#include "contracts/DatabaseContractsRows.h"

#include "contracts/DatabaseContractsLimits.h"
#include "core/Coder.h"
#include "core/Text.h"

namespace qv::contracts {

DatabaseFilterDTO toDTO(const domain::DatabaseFilter& filter) {
  DatabaseFilterDTO dto{filter.column, filter.relation, {}};
  if (filter.value) dto.value = toDTO(*filter.value);
  return dto;
}

domain::DatabaseFilter toDomain(const DatabaseFilterDTO& filter) {
  domain::DatabaseFilter value{filter.column, filter.relation, {}};
  if (filter.value) value.value = toDomain(*filter.value);
  return value;
}

DatabaseSortDTO toDTO(const domain::DatabaseSort& sort) { return {sort.column, sort.descending}; }

domain::DatabaseSort toDomain(const DatabaseSortDTO& sort) { return {sort.column, sort.descending}; }

DatabaseRowsRequest toDTO(const DatabaseSourceDTO& source, const domain::DatabaseRowsQuery& query) {
  DatabaseRowsRequest request{source, query.table, query.namespace_, {}, {}, query.offset, query.limit, query.search};
  for (const auto& filter : query.filters) request.filters.push_back(toDTO(filter));
  if (query.sort) request.sort = toDTO(*query.sort);
  return request;
}

domain::DatabaseRowsQuery toDomain(const DatabaseRowsRequest& request) {
  std::vector<domain::DatabaseFilter> filters;
  filters.reserve(request.filters.size());
  for (const auto& filter : request.filters) filters.push_back(toDomain(filter));
  std::optional<domain::DatabaseSort> sort;
  if (request.sort) sort = toDomain(*request.sort);
  // The cut comes before the trim: a search that begins with 200 spaces is empty, whatever follows.
  std::optional<std::string> search;
  if (request.search)
    search = qv::text::graphemePrefix(*request.search, static_cast<std::size_t>(DatabaseLimits::maxSearchLength));
  return domain::DatabaseRowsQuery::make(request.table, request.namespace_, std::move(filters), std::move(sort),
                                         request.offset > 0 ? request.offset : 0,
                                         DatabaseLimits::clampPageRows(request.limit), std::move(search));
}

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, DatabaseFilterDTO, DatabaseSortDTO, DatabaseRowsRequest, DatabaseQueryRequest)
