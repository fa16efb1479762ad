// Cursor and limit handling shared by folder listings and archive listings.
#include "contracts/FileContractsPaging.h"

#include <algorithm>

#include "contracts/ContractCoding.h"

namespace qv::contracts {

ListingWindow listingWindow(const std::optional<std::string>& cursor, std::int64_t limit, std::int64_t total) {
  total = std::max<std::int64_t>(total, 0);
  std::int64_t offset = 0;
  if (cursor)
    if (const auto parsed = wholeNumber(*cursor); parsed && *parsed > 0) offset = *parsed;
  const auto pageSize = std::clamp<std::int64_t>(limit, 1, ListingLimits::maximumPageEntries);
  const auto start = std::min(offset, total);
  // start <= total and pageSize <= 1000, so the sum cannot overflow.
  const auto end = std::min(start + pageSize, total);
  ListingWindow window{start, end, {}};
  if (end < total) window.nextCursor = std::to_string(end);
  return window;
}

}  // namespace qv::contracts
