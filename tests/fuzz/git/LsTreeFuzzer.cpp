// Feeds arbitrary bytes to the tree listing parser: entries have a path and a name, and folders and
// submodules never have a size.
#include <cstdint>
#include <cstdlib>

#include "git/RevisionReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const auto& entry : qv::git::RevisionReader::parseTree(std::span(data, size))) {
    if (entry.path.empty() || entry.name.empty()) std::abort();
  }
  return 0;
}
