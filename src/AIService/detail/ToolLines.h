// Complete lines out of a pipe tool's output, with the unfinished end carried over and bounded.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace qv::ai::detail {

// An unfinished line longer than this is dropped up to its line feed.
inline constexpr std::size_t toolLineLimit = std::size_t{64} << 20;

struct LineBuffer {
  // Output after the last line feed.
  std::string& buffer;
  // Inside a line that outgrew the limit.
  bool& skippingLine;
};

// Calls `onLine` for each complete line of `text` behind what the buffer holds, in order. True when a
// line outgrew the limit during this call.
bool takeLines(std::string_view text, LineBuffer lines, const std::function<void(std::string_view)>& onLine,
               std::size_t limit = toolLineLimit);

}  // namespace qv::ai::detail
