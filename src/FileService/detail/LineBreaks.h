// Cutting text into lines at every line break of Unicode: LF, VT, FF, CR, NEL, LS and PS.
#pragma once

#include <string_view>
#include <vector>

namespace qv::files::detail {

// With `joinCarriageReturnLineFeed` a CR LF pair is one break; otherwise it is two, with an empty line
// between. The text after the last break is the last line (empty when the text ends with a break).
std::vector<std::string_view> splitLines(std::string_view text, bool joinCarriageReturnLineFeed);

}  // namespace qv::files::detail
