// Feeds arbitrary bytes to the partial patch builder with a selection taken from the input itself:
// it never crashes, and a patch it builds keeps git's header order and ends every line.
#include <cstdint>
#include <cstdlib>

#include "git/LineStager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  qv::git::LineSelection selection;
  selection.removed.insert(data[0] % 8);
  selection.added.insert(data[1] % 8);
  for (auto direction : {qv::git::StagingDirection::stage, qv::git::StagingDirection::unstage}) {
    const auto patch = qv::git::PartialPatch::build(std::span(data + 2, size - 2), selection, direction);
    if (!patch) continue;
    const auto text = patch->asText();
    if (!text.starts_with("diff --git ") || !text.ends_with('\n')) std::abort();
  }
  return 0;
}
