// Antigravity's conversation records: an SQLite database of steps per conversation in "conversations" of
// the tool folder (".gemini/antigravity-cli" in the tool's home), each step a protocol-buffer payload,
// handed on as one JSON line per new or changed step; its subagents' descriptors and databases beside it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AIService/TurnStop.h"
#include "AIService/readers/BackgroundTaskBook.h"
#include "AIService/readers/ConversationRecord.h"
#include "domain/FileChange.h"

namespace qv::ai {

class AgyRecordReader final : public ConversationRecordReader {
 public:
  using Arguments = std::map<std::string, std::string>;

  std::vector<domain::TranscriptEntry> read(const std::vector<std::string>& lines) override;
  bool takeTurnEnded() override { return std::exchange(turnEnded_, false); }
  bool takeTurnBegunByTool() override { return false; }
  RecordImages takeImages() override { return std::exchange(images_, {}); }

  // The first of "CommandLine", "Path", "AbsolutePath", "DirectoryPath", "Query", "Url" that is a
  // non-empty text, else the usual input keys' first line.
  static std::string argumentSummary(const Arguments& arguments);
  // What a result step shows: its error, its command's output with the exit code, or its output without
  // the tool's time stamps (and, for a file view, without its line numbers).
  static std::string outputText(const nlohmann::json& line, const std::string& name);
  // The "A<n>: answer" lines of a question's output, after their questions when there are several.
  static std::string answerText(const std::string& output, const domain::ToolQuestionForm& form);
  static std::optional<domain::FileChange> fileChange(const std::string& name, const Arguments& arguments,
                                                      const std::string& output);
  static domain::ToolQuestionForm questionForm(const nlohmann::json& arguments);

 private:
  struct Call {
    std::string key;
    domain::EntryID id;
    std::string name;
    Arguments arguments;
    qv::Timestamp at;
    std::optional<domain::ToolQuestionForm> form;
  };

  std::vector<domain::TranscriptEntry> readStep(const nlohmann::json& line);
  std::optional<domain::TranscriptEntry> readDescriptor(const nlohmann::json& line);
  std::vector<domain::TranscriptEntry> readOwnedStep(const nlohmann::json& line, const std::string& owner);
  std::vector<domain::TranscriptEntry> readUserInput(const nlohmann::json& line, const std::string& key, qv::Timestamp at);
  std::vector<domain::TranscriptEntry> readPlannerResponse(const nlohmann::json& line, const std::string& key,
                                                           qv::Timestamp at);
  std::vector<domain::TranscriptEntry> readToolResult(const nlohmann::json& line, std::int64_t status, qv::Timestamp at);
  std::vector<domain::TranscriptEntry> readSubagentResult(const Call& call, const nlohmann::json& line,
                                                          std::int64_t status, qv::Timestamp at,
                                                          const domain::EntryID& resultID);
  std::optional<domain::TranscriptEntry> readSystemMessage(const nlohmann::json& line);
  std::optional<domain::TranscriptEntry> stop(qv::Timestamp at, const domain::EntryID& resultID);

  std::vector<Call> pending_;
  std::set<std::string> settled_;
  std::set<std::string> started_;
  TurnStop turn_;
  bool turnEnded_ = false;
  RecordImages images_;
  BackgroundTaskBook tasks_;
  std::optional<std::string> owner_;
  std::map<std::string, std::vector<std::string>> subagentCalls_;
};

class AgyRecord final : public BasicRecordFormat<AgyRecordReader> {
 public:
  AgyRecord() : BasicRecordFormat("agy", false) {}
  // "conversations/<key>.db" in the tool folder of the process's home, when it exists.
  std::optional<std::filesystem::path> recordURL(const std::string& key,
                                                 const ConversationProcess& process) const override;
  // The key is the conversation id.
  std::unique_ptr<ConversationRecordSource> makeSource(const std::filesystem::path& url,
                                                       const std::string& key) const override;
};

}  // namespace qv::ai
