// Grok's conversation records: a session's "updates.jsonl" in "sessions/<group>/<id>" of the tool's data
// folder, with its subagents' logs in sibling folders listed under the session's "subagents".
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "AIService/TurnStop.h"
#include "AIService/readers/BackgroundTaskBook.h"
#include "AIService/readers/ConversationRecord.h"

namespace qv::ai {

class GrokRecordReader final : public ConversationRecordReader {
 public:
  std::vector<domain::TranscriptEntry> read(const std::vector<std::string>& lines) override;
  bool takeTurnEnded() override { return std::exchange(turnEnded_, false); }
  bool takeTurnBegunByTool() override { return false; }
  RecordImages takeImages() override { return std::exchange(images_, {}); }

  // Line-number prefixes ("12→") taken off a read file's lines.
  static std::string readFileText(const std::string& text);
  static std::optional<domain::FileChange> fileChange(const nlohmann::json& item);

 private:
  struct Call {
    domain::EntryID id;
    std::string name;
    std::string summary;
    qv::Timestamp at;
    bool shown = false;
    std::optional<domain::ToolQuestionForm> form;
  };
  struct Prompt {
    domain::EntryID id;
    std::optional<std::int64_t> index;
    std::string text;
    qv::Timestamp at;
  };
  struct Reply {
    domain::EntryID id;
    std::string text;
    qv::Timestamp at;
  };

  std::vector<domain::TranscriptEntry> mainLine(const nlohmann::json& line);
  std::vector<domain::TranscriptEntry> userChunk(const nlohmann::json& update, const std::string& key, qv::Timestamp at);
  std::vector<domain::TranscriptEntry> agentChunk(const nlohmann::json& update, const std::string& key, qv::Timestamp at);
  std::vector<domain::TranscriptEntry> stopOpenPrompt();
  std::vector<domain::TranscriptEntry> toolCall(const nlohmann::json& update, qv::Timestamp at);
  std::vector<domain::TranscriptEntry> toolCallUpdate(const nlohmann::json& update, qv::Timestamp at);
  std::vector<domain::TranscriptEntry> backgroundUpdate(const nlohmann::json& update, const std::string& call);
  std::vector<domain::TranscriptEntry> subagentSpawned(const nlohmann::json& update);
  std::vector<domain::TranscriptEntry> subagentFinished(const nlohmann::json& update);
  std::vector<domain::TranscriptEntry> taskNotices(const std::string& text);
  std::vector<domain::TranscriptEntry> subagentLine(const nlohmann::json& line, const std::string& owner);

  std::map<std::string, Call> calls_;
  BackgroundTaskBook tasks_;
  std::map<std::string, std::string> workers_;
  std::optional<std::string> owner_;
  std::optional<Prompt> prompt_;
  std::optional<Reply> reply_;
  TurnStop turn_;
  bool turnEnded_ = false;
  RecordImages images_;
};

class GrokRecord final : public BasicRecordFormat<GrokRecordReader> {
 public:
  GrokRecord() : BasicRecordFormat("grok", false) {}
  std::optional<std::filesystem::path> recordURL(const std::string& key,
                                                 const ConversationProcess& process) const override;
  std::unique_ptr<ConversationRecordSource> makeSource(const std::filesystem::path& url,
                                                       const std::string& key) const override;
};

}  // namespace qv::ai
