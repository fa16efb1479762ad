// The stateless paging of folder and archive listings: a cursor is the decimal index of the next entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qv::contracts {

struct ListingWindow {
  // Entries [start, end) of the listing form the page.
  std::int64_t start = 0;
  std::int64_t end = 0;
  // Where the next page starts; absent on the last page.
  std::optional<std::string> nextCursor;
  friend bool operator==(const ListingWindow&, const ListingWindow&) = default;
};

struct ListingLimits {
  ListingLimits() = delete;
  static constexpr std::int64_t maximumPageEntries = 1000;
};

// The page of a listing of `total` entries. An absent, empty, unparsable or negative cursor starts at
// the first entry ("+20" is 20); the limit is clamped to 1...1000; a cursor at or past the end gives an
// empty page. Never fails: paging keeps no state, so any request yields some page.
ListingWindow listingWindow(const std::optional<std::string>& cursor, std::int64_t limit, std::int64_t total);

}  // namespace qv::contracts
