// Feeds arbitrary text to the diff parser with a small line limit: it never fails, never keeps more
// lines than the limit, and numbers each line on the side its kind belongs to.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "git/DiffParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const qv::git::DiffParser parser{16};
  const auto diff = parser.parse(text);
  std::int64_t kept = 0;
  for (const auto& hunk : diff.hunks) {
    for (const auto& line : hunk.lines) {
      ++kept;
      using Kind = qv::git::ParsedDiffLine::Kind;
      if (line.kind != Kind::added && !line.oldNumber) std::abort();
      if (line.kind != Kind::removed && !line.newNumber) std::abort();
    }
  }
  if (kept > parser.lineLimit) std::abort();
  if (diff.fingerprint) std::abort();
  return 0;
}
