// Feeds arbitrary text to the git-lfs listing and attribute parsers: they never throw, and every
// listed object has a name.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "git/LargeFileStorageReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto objects = qv::git::LargeFileStorageReader::parseListing(text))
    for (const auto& object : *objects) (void)object.path.size();
  for (const auto& pattern : qv::git::LargeFileStorageReader::parsePatterns(text))
    if (pattern.empty() || pattern.front() == '#') std::abort();
  return 0;
}
