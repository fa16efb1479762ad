// Gemini's conversation records: "session-*.jsonl" files in "chats" of a project under ".gemini/tmp",
// found by the session id on their first line, with their subagents' files in a folder named after the
// session beside them.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AIService/TurnStop.h"
#include "AIService/readers/BackgroundTaskBook.h"
#include "AIService/readers/ConversationRecord.h"

namespace qv::ai {

class GeminiRecordReader final : public ConversationRecordReader {
 public:
  std::vector<domain::TranscriptEntry> read(const std::vector<std::string>& lines) override;
  bool takeTurnEnded() override { return false; }
  bool takeTurnBegunByTool() override { return false; }
  RecordImages takeImages() override { return std::exchange(images_, {}); }

  static std::string contentText(const nlohmann::json* content);
  static std::string responseText(const nlohmann::json* response);

 private:
  std::vector<domain::TranscriptEntry> mainLine(const nlohmann::json& line);
  std::vector<domain::TranscriptEntry> subagentLine(const nlohmann::json& line, const std::string& owner);
  std::vector<domain::TranscriptEntry> toolCall(const nlohmann::json& call, qv::Timestamp at);
  std::vector<domain::TranscriptEntry> subagentCall(const nlohmann::json& call, const std::string& callID,
                                                    const nlohmann::json& args, domain::EntryID id, qv::Timestamp at);

  std::set<std::string> shown_;
  RecordImages images_;
  BackgroundTaskBook tasks_;
  std::optional<std::string> owner_;
  TurnStop turn_;
};

class GeminiRecord final : public BasicRecordFormat<GeminiRecordReader> {
 public:
  GeminiRecord() : BasicRecordFormat("gemini", true) {}
  std::optional<std::filesystem::path> recordURL(const std::string& key,
                                                 const ConversationProcess& process) const override;
  // The key names the subagent folder beside the file.
  std::unique_ptr<ConversationRecordSource> makeSource(const std::filesystem::path& url,
                                                       const std::string& key) const override;
};

}  // namespace qv::ai
