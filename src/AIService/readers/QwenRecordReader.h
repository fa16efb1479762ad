// Qwen's conversation records: one JSON-lines file per session in "chats" of a project under
// ".qwen/projects", read as a plain record file.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <string>
#include <vector>

#include "AIService/TurnStop.h"
#include "AIService/readers/BackgroundTaskBook.h"
#include "AIService/readers/ConversationRecord.h"

namespace qv::ai {

class QwenRecordReader final : public ConversationRecordReader {
 public:
  std::vector<domain::TranscriptEntry> read(const std::vector<std::string>& lines) override;
  bool takeTurnEnded() override { return false; }
  bool takeTurnBegunByTool() override { return false; }
  RecordImages takeImages() override { return std::exchange(images_, {}); }

  // The first of "command", "file_path", "path", "pattern", "query", "url" holding a text: its first
  // non-empty line, trimmed of spaces.
  static std::string argumentSummary(const nlohmann::json& arguments);
  // The texts of the parts that are not thoughts, joined and trimmed.
  static std::string partsText(const nlohmann::json* parts);
  static std::string responseText(const nlohmann::json* response);
  static std::string answerText(const nlohmann::json* display);

 private:
  struct Deferred {
    domain::EntryID id;
    std::string name;
    std::string summary;
    qv::Timestamp at;
  };
  struct Asked {
    domain::EntryID id;
    domain::ToolQuestionForm form;
    qv::Timestamp at;
  };

  std::vector<domain::TranscriptEntry> userLine(const nlohmann::json& parts, const std::string& uuid, qv::Timestamp at);
  std::vector<domain::TranscriptEntry> assistantLine(const nlohmann::json& parts, const std::string& uuid, qv::Timestamp at);
  std::vector<domain::TranscriptEntry> toolResults(const nlohmann::json& line, const nlohmann::json& parts,
                                                   const std::string& uuid, qv::Timestamp at);

  std::map<std::string, Deferred> deferred_;
  BackgroundTaskBook tasks_;
  TurnStop turn_;
  std::map<std::string, Asked> asked_;
  RecordImages images_;
};

class QwenRecord final : public BasicRecordFormat<QwenRecordReader> {
 public:
  QwenRecord() : BasicRecordFormat("qwen", false) {}
  std::optional<std::filesystem::path> recordURL(const std::string& key,
                                                 const ConversationProcess& process) const override;
  std::unique_ptr<ConversationRecordSource> makeSource(const std::filesystem::path& url,
                                                       const std::string& key) const override;
};

}  // namespace qv::ai
