#include "AIService/readers/ConversationRecord.h"

#include <algorithm>

#include "AIService/readers/AgyRecordReader.h"
#include "AIService/readers/ClaudeRecordReader.h"
#include "AIService/readers/CodexRecordReader.h"
#include "AIService/readers/GeminiRecordReader.h"
#include "AIService/readers/GrokRecordReader.h"
#include "AIService/readers/OpenCodeRecordReader.h"
#include "AIService/readers/QwenRecordReader.h"

namespace qv::ai {

const std::vector<std::shared_ptr<const ConversationRecordFormat>>& conversationRecordFormats() {
  static const std::vector<std::shared_ptr<const ConversationRecordFormat>> formats = {
      std::make_shared<ClaudeRecord>(),
      std::make_shared<CodexRecord>(),
      std::make_shared<QwenRecord>(),
      std::make_shared<GeminiRecord>(),
      std::make_shared<OpenCodeRecord>(),
      std::make_shared<GrokRecord>(),
      std::make_shared<AgyRecord>(),
  };
  return formats;
}

std::shared_ptr<const ConversationRecordFormat> conversationRecordFormat(const std::string& tool) {
  const auto& formats = conversationRecordFormats();
  auto found = std::ranges::find_if(formats, [&](const auto& format) { return format->tool() == tool; });
  return found == formats.end() ? nullptr : *found;
}

}  // namespace qv::ai
