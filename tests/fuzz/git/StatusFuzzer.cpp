// Feeds arbitrary bytes to the porcelain status parser: it must never crash, and what it accepts
// holds only valid UTF-8 and no empty untracked path.
#include <cstdint>
#include <cstdlib>

#include "core/Text.h"
#include "git/StatusParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = qv::git::StatusParser{}.parse(std::span(data, size));
  if (!parsed) return 0;
  for (const auto& entry : parsed->untracked)
    if (entry.path.empty() || !qv::text::isValidUtf8(entry.path)) std::abort();
  for (const auto& path : parsed->conflicted)
    if (!qv::text::isValidUtf8(path)) std::abort();
  return 0;
}
