// OpenCode's conversation records: rows of the tool's SQLite database, read page by page behind keyset
// cursors and handed on as one synthetic JSON line per row.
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

class OpenCodeRecordReader final : public ConversationRecordReader {
 public:
  std::vector<domain::TranscriptEntry> read(const std::vector<std::string>& lines) override;
  bool takeTurnEnded() override { return std::exchange(turnEnded_, false); }
  bool takeTurnBegunByTool() override { return false; }
  RecordImages takeImages() override { return std::exchange(images_, {}); }

 private:
  std::vector<domain::TranscriptEntry> sessionPart(const nlohmann::json& part, const std::string& id,
                                                   const std::string& role, qv::Timestamp at);
  std::vector<domain::TranscriptEntry> toolPart(const nlohmann::json& part, const std::string& id, qv::Timestamp at);
  std::vector<domain::TranscriptEntry> taskPart(const nlohmann::json& part, const std::string& id, qv::Timestamp at);
  // A text part the tool began and has not written yet.
  static bool isStreamingEmptyText(const nlohmann::json& part);
  void emit(std::vector<domain::TranscriptEntry>& entries, std::vector<domain::TranscriptEntry> produced);
  // Hands on what waited for the text part `heldBy_`.
  void release(std::vector<domain::TranscriptEntry>& entries);
  std::vector<domain::TranscriptEntry> subagentPart(const nlohmann::json& part, const std::string& owner,
                                                    const std::string& role, qv::Timestamp at);

  bool turnEnded_ = false;
  RecordImages images_;
  BackgroundTaskBook tasks_;
  TurnStop turn_;
  std::set<std::string> aborted_;
  std::optional<std::string> heldBy_;
  std::vector<domain::TranscriptEntry> held_;
};

class OpenCodeRecord final : public BasicRecordFormat<OpenCodeRecordReader> {
 public:
  OpenCodeRecord() : BasicRecordFormat("opencode", true) {}
  // "opencode/opencode.db" in the tool's data folder, when it exists.
  std::optional<std::filesystem::path> recordURL(const std::string& key,
                                                 const ConversationProcess& process) const override;
  // The key is the tool's session id.
  std::unique_ptr<ConversationRecordSource> makeSource(const std::filesystem::path& url,
                                                       const std::string& key) const override;

  static constexpr int partPage = 500;
  static constexpr int abortPage = 100;
};

}  // namespace qv::ai
