#include "AIService/readers/ConversationRecord.h"

#include <algorithm>

#include "AIService/readers/ClaudeRecordReader.h"

namespace qv::ai {

const std::vector<std::shared_ptr<const ConversationRecordFormat>>& conversationRecordFormats() {
  static const std::vector<std::shared_ptr<const ConversationRecordFormat>> formats = {
      std::make_shared<ClaudeRecord>(),
  };
  return formats;
}

std::shared_ptr<const ConversationRecordFormat> conversationRecordFormat(const std::string& tool) {
  const auto& formats = conversationRecordFormats();
  auto found = std::ranges::find_if(formats, [&](const auto& format) { return format->tool() == tool; });
  return found == formats.end() ? nullptr : *found;
}

}  // namespace qv::ai
