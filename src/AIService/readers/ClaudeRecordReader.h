// Claude's conversation records: a JSON-lines file per conversation under "projects" of the tool's
// configuration folder, and its subagents' "agent-*.jsonl" files beside it. The reader also holds the
// question, summary and answer readers that the other tools' readers share.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AIService/TurnStop.h"
#include "AIService/readers/BackgroundTaskBook.h"
#include "AIService/readers/ConversationRecord.h"
#include "domain/FileChange.h"

namespace qv::ai {

class ClaudeRecordReader final : public ConversationRecordReader {
 public:
  using Question = domain::ToolQuestionForm::Question;

  std::vector<domain::TranscriptEntry> read(const std::vector<std::string>& lines) override;
  bool takeTurnEnded() override { return std::exchange(turnEnded_, false); }
  bool takeTurnBegunByTool() override { return std::exchange(turnBegunByTool_, false); }
  RecordImages takeImages() override { return std::exchange(images_, {}); }

  // A user prompt's entry: a cleaned message, a shell command's output, or nothing for the tool's own
  // wrappers.
  static std::vector<domain::TranscriptEntry> promptEntries(std::string_view text, domain::EntryID id, qv::Timestamp at);
  // Pasted-content elements replaced by their trimmed content, image placeholders removed, blank runs cut.
  static std::string plainPrompt(const std::string& text);
  // At most 200 characters: the first question, else the first of the usual input keys holding a line.
  static std::string summary(const nlohmann::json& input);
  static std::optional<domain::ToolBackgroundTask> backgroundTask(std::string_view name, const nlohmann::json& input);
  static std::vector<Question> questionForm(const nlohmann::json& input);
  static std::optional<Question> question(const nlohmann::json& object);
  static std::optional<domain::ToolQuestionForm::Option> option(const nlohmann::json& object);
  // The "answers" of a tool result, one per line after their questions when there are several.
  static std::string answerText(const nlohmann::json* toolUseResult);
  static std::string resultText(const nlohmann::json* content, const nlohmann::json* toolUseResult);
  static std::optional<domain::FileChange> fileChange(const nlohmann::json* toolUseResult);
  static domain::FileChange::Hunk hunk(const nlohmann::json& element);
  static std::optional<std::string> tagContent(std::string_view name, std::string_view text);
  static std::string decodingEntities(std::string_view text);

 private:
  struct DeferredCall {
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

  std::vector<domain::TranscriptEntry> lineEntries(const nlohmann::json& line);
  std::vector<domain::TranscriptEntry> queuedCommand(const nlohmann::json& line, qv::Timestamp at);
  std::vector<domain::TranscriptEntry> sidechainLine(const nlohmann::json& line, qv::Timestamp at);
  std::vector<domain::TranscriptEntry> assistantMessage(const nlohmann::json& line, qv::Timestamp at);
  std::vector<domain::TranscriptEntry> userMessage(const nlohmann::json& line, qv::Timestamp at);
  std::vector<domain::TranscriptEntry> toolResultEntries(const nlohmann::json& block, const nlohmann::json& line,
                                                         domain::EntryID id, qv::Timestamp at);
  std::vector<domain::TranscriptEntry> backgroundResultEntries(const nlohmann::json& block, const nlohmann::json& line,
                                                               const std::string& call);
  void storeImages(const domain::EntryID& id, std::vector<RecordImage> found);

  std::map<std::string, DeferredCall> deferred_;
  bool turnEnded_ = false;
  bool turnBegunByTool_ = false;
  BackgroundTaskBook tasks_;
  RecordImages images_;
  std::map<std::string, std::string> readFiles_;
  TurnStop turn_;
  std::optional<std::string> promptParent_;
  std::map<std::string, std::string> stopCalls_;
  std::map<std::string, int> queuedTexts_;
  std::map<std::string, Asked> questions_;
};

class ClaudeRecord final : public BasicRecordFormat<ClaudeRecordReader> {
 public:
  ClaudeRecord() : BasicRecordFormat("claude", false) {}
  // The first "<projects>/<folder>/<key>.jsonl" that exists, whatever the working folder.
  std::optional<std::filesystem::path> recordURL(const std::string& key,
                                                 const ConversationProcess& process) const override;
  std::unique_ptr<ConversationRecordSource> makeSource(const std::filesystem::path& url,
                                                       const std::string& key) const override;
};

// The entry id of part P of a Claude line: its UUID with P + 1 mixed in, a random one for another id.
domain::EntryID claudeEntryID(std::string_view uuid, std::int64_t part);

}  // namespace qv::ai
