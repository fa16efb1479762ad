// Codex's conversation records: an append-only rollout file per thread under "sessions" of the tool's
// folder, with the rollout files of the agents it spawns, whose lines the source frames by owner markers.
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

namespace qv::ai {

class CodexRecordReader final : public ConversationRecordReader {
 public:
  std::vector<domain::TranscriptEntry> read(const std::vector<std::string>& lines) override;
  bool takeTurnEnded() override { return std::exchange(turnEnded_, false); }
  bool takeTurnBegunByTool() override { return false; }
  RecordImages takeImages() override { return std::exchange(images_, {}); }

  // One line of a call's "arguments": its command, path or query.
  static std::string argumentSummary(const nlohmann::json* arguments);
  // A call's output with an "Exit code N" line first when N is not 0.
  static std::string outputText(const nlohmann::json* output);
  // Image markers and placeholders taken out of a prompt, blank lines dropped.
  static std::string strippingImageMarkers(const std::string& text);

 private:
  struct AskedQuestion {
    domain::EntryID id;
    domain::ToolQuestionForm form;
    std::vector<std::pair<std::string, std::string>> ids;
    qv::Timestamp at;
  };
  struct HeldPatch {
    std::string name;
    std::string summary;
    qv::Timestamp at;
  };

  std::vector<domain::TranscriptEntry> lineEntries(const nlohmann::json& line, qv::Timestamp at);
  std::vector<domain::TranscriptEntry> readResponseItem(const nlohmann::json& payload, qv::Timestamp at);
  std::vector<domain::TranscriptEntry> readMessage(const nlohmann::json& payload, qv::Timestamp at);
  std::vector<domain::TranscriptEntry> readCall(const nlohmann::json& payload, qv::Timestamp at);
  std::vector<domain::TranscriptEntry> readOutput(const nlohmann::json& payload, qv::Timestamp at);
  std::vector<domain::TranscriptEntry> fileChanges(const nlohmann::json& item, qv::Timestamp at);
  std::vector<domain::TranscriptEntry> readOwnedLine(const nlohmann::json& line, const std::string& owner, qv::Timestamp at);
  std::vector<domain::TranscriptEntry> finishSubagent(const std::string& notification);
  std::optional<domain::TranscriptEntry> askedQuestion(const nlohmann::json& payload, const std::string& call, qv::Timestamp at);
  std::vector<domain::TranscriptEntry> answers(const AskedQuestion& asked, const nlohmann::json* output,
                                               const std::string& call, qv::Timestamp at);

  std::map<std::string, std::string> calls_;
  std::map<std::string, HeldPatch> patches_;
  std::set<std::string> shown_;
  std::map<std::string, AskedQuestion> asked_;
  bool turnEnded_ = false;
  RecordImages images_;
  TurnStop turn_;
  BackgroundTaskBook tasks_;
  std::optional<std::string> owner_;
};

class CodexRecord final : public BasicRecordFormat<CodexRecordReader> {
 public:
  CodexRecord() : BasicRecordFormat("codex", true) {}
  // The first "rollout-…-<key>.jsonl" met in a walk of the sessions folder.
  std::optional<std::filesystem::path> recordURL(const std::string& key,
                                                 const ConversationProcess& process) const override;
  std::unique_ptr<ConversationRecordSource> makeSource(const std::filesystem::path& url,
                                                       const std::string& key) const override;
};

}  // namespace qv::ai
