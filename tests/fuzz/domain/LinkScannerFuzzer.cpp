// Feeds arbitrary text to the link scanner: nothing may crash, links come in order without overlapping,
// each range starts with a scheme and each URL has a host.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "domain/LinkScanner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t previousEnd = 0;
  for (const auto& link : qv::domain::LinkScanner::links(text)) {
    if (link.range.start < previousEnd || link.range.end > text.size() || link.range.start >= link.range.end)
      std::abort();
    const auto raw = text.substr(link.range.start, link.range.end - link.range.start);
    if (!raw.starts_with("http://") && !raw.starts_with("https://")) std::abort();
    const auto host = link.url.host();
    if (!host || host->empty()) std::abort();
    previousEnd = link.range.end;
  }
  return 0;
}
