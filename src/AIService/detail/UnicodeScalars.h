// Walking the Unicode scalars of UTF-8 text, for the readers of titles, screens and command files.
#pragma once

#include <unicode/utf8.h>

#include <cstdint>
#include <string_view>

namespace qv::ai::detail {

// Calls `visit(scalar, text of the scalar)` for each scalar in order until it answers false; an ill-formed
// sequence reads as U+FFFD and keeps its own bytes.
template <class Visit>
void forEachScalar(std::string_view text, Visit visit) {
  std::int32_t offset = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (offset < length) {
    const std::int32_t start = offset;
    UChar32 c = 0;
    U8_NEXT(text.data(), offset, length, c);
    const auto piece = text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start));
    if (!visit(c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c), piece)) return;
  }
}

}  // namespace qv::ai::detail
