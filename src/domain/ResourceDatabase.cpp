// The few rules of the database model that are more than storage.
#include "domain/ResourceDatabase.h"

#include "core/Text.h"

namespace qv::domain {

bool isTruncated(const DatabaseValue& value) {
  if (auto text = qv::as<DatabaseValueCase::text>(value)) return text->fullByteCount.has_value();
  if (auto blob = qv::as<DatabaseValueCase::blob>(value))
    return static_cast<std::int64_t>(blob->prefix.size()) < blob->byteCount;
  return false;
}

DatabaseRowsQuery DatabaseRowsQuery::make(std::string table, std::optional<std::string> namespace_,
                                          std::vector<DatabaseFilter> filters, std::optional<DatabaseSort> sort,
                                          std::int64_t offset, std::int64_t limit,
                                          std::optional<std::string> search) {
  std::optional<std::string> trimmed;
  if (search) {
    auto text = qv::text::trimSpacesAndNewlines(*search);
    if (!text.empty()) trimmed = std::move(text);
  }
  return DatabaseRowsQuery{std::move(table), std::move(namespace_), std::move(filters), std::move(sort),
                           offset, limit, std::move(trimmed)};
}

}  // namespace qv::domain
