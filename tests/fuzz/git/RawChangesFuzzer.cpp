// Feeds arbitrary bytes, split at NUL as git's raw listings are, to the raw change parser: no change
// it reports has an empty path.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "git/HistoryReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> tokens(1);
  for (std::size_t index = 0; index < size; ++index) {
    if (data[index] == 0) {
      tokens.emplace_back();
    } else {
      tokens.back() += static_cast<char>(data[index]);
    }
  }
  for (const auto& change : qv::git::parseRawChanges(tokens))
    if (change.path.empty() || change.isSubmodule) std::abort();
  return 0;
}
