// Feeds arbitrary record lines to every tool's reader, in two batches, and reads the flags and images:
// a reader never fails, whatever a tool wrote.
#include <cstdint>
#include <string>
#include <vector>

#include "AIService/readers/ConversationRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> lines;
  std::string current;
  for (std::size_t at = 0; at < size; ++at) {
    if (data[at] == '\n') {
      if (!current.empty()) lines.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[at]));
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));
  const auto half = lines.begin() + static_cast<std::ptrdiff_t>(lines.size() / 2);
  const std::vector<std::string> first(lines.begin(), half), second(half, lines.end());
  for (const auto& format : qv::ai::conversationRecordFormats()) {
    auto reader = format->makeReader();
    reader->read(first);
    reader->takeTurnEnded();
    reader->read(second);
    reader->takeTurnBegunByTool();
    reader->takeImages();
  }
  return 0;
}
