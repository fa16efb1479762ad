// Feeds arbitrary bytes to the commit record parser: every commit it keeps has a trimmed, non-blank
// body or none, and no parent is empty.
#include <cstdint>
#include <cstdlib>

#include "core/Text.h"
#include "git/HistoryReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const auto& commit : qv::git::HistoryReader::parseCommits(std::span(data, size))) {
    if (commit.body && qv::text::isBlank(*commit.body)) std::abort();
    for (const auto& parent : commit.parents)
      if (parent.empty()) std::abort();
  }
  return 0;
}
