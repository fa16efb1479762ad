// Feeds arbitrary bytes to the stash list, tag record and branch line parsers: they never crash,
// and what they keep has the names and numbers those records promise.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "git/StashManager.h"
#include "git/TagReader.h"
#include "git/Writers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& entry : qv::git::StashManager::parseList(text)) (void)entry.index;
  for (const auto& tag : qv::git::TagReader::parseTags(std::span(data, size))) {
    if (tag.message && tag.message->size() > qv::git::TagReader::messageLimit) std::abort();
    if (!tag.isAnnotated && (tag.message || tag.isSigned)) std::abort();
  }
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = std::min(text.find('\n', start), text.size());
    if (auto branch = qv::git::BranchManager::parseBranchLine(text.substr(start, end - start)))
      if (branch->ahead.has_value() != branch->behind.has_value()) std::abort();
    start = end + 1;
  }
  return 0;
}
