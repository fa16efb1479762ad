// The list of record formats: one per tool that keeps records, in its fixed order, each saying whether
// its record marks a turn the user interrupted.
#include "AIService/readers/ConversationRecord.h"

#include <gtest/gtest.h>

namespace qv::ai {
namespace {

TEST(ConversationRecordFormats, EveryToolInItsOrderWithItsInterruptions) {
  std::vector<std::pair<std::string, bool>> formats;
  for (const auto& format : conversationRecordFormats()) formats.emplace_back(format->tool(), format->recordsInterruptions());
  EXPECT_EQ(formats, (std::vector<std::pair<std::string, bool>>{{"claude", false}, {"codex", true}, {"qwen", false}, {"gemini", true},
                                                                 {"opencode", true}, {"grok", false}, {"agy", false}}));
  EXPECT_EQ(conversationRecordFormat("agy")->tool(), "agy");
  EXPECT_EQ(conversationRecordFormat("aider"), nullptr);
}

}  // namespace
}  // namespace qv::ai
