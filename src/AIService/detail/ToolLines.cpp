// Cutting a pipe tool's output into lines.
#include "AIService/detail/ToolLines.h"

namespace qv::ai::detail {

bool takeLines(std::string_view text, LineBuffer lines, const std::function<void(std::string_view)>& onLine,
               std::size_t limit) {
  bool dropped = false;
  while (!text.empty()) {
    const auto lineFeed = text.find('\n');
    if (lines.skippingLine) {
      if (lineFeed == std::string_view::npos) break;
      lines.skippingLine = false;
      text.remove_prefix(lineFeed + 1);
      continue;
    }
    if (lineFeed == std::string_view::npos) {
      lines.buffer.append(text);
      if (lines.buffer.size() > limit) {
        lines.buffer.clear();
        lines.skippingLine = true;
        dropped = true;
      }
      break;
    }
    lines.buffer.append(text.substr(0, lineFeed));
    text.remove_prefix(lineFeed + 1);
    const std::string line = std::move(lines.buffer);
    lines.buffer.clear();
    onLine(line);
  }
  return dropped;
}

}  // namespace qv::ai::detail
