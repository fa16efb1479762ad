// Gemini record lines: prompts with images, replies, tool calls and results, questions, file changes,
// subagents as background tasks, and cancelled requests.
#include "AIService/readers/GeminiRecordReader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <system_error>

#include "AIService/readers/ClaudeRecordReader.h"
#include "AIService/readers/RecordText.h"
#include "AIService/readers/SubagentRecordFiles.h"
#include "AIService/records/ConversationStores.h"
#include "AIService/records/RecordFile.h"
#include "core/Text.h"

namespace qv::ai {

using nlohmann::json;
namespace Entry = domain::TranscriptEntryCase;
using Task = domain::ToolBackgroundTask;
using namespace RecordJSON;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t firstLineLimit = 65536;

bool isFileTool(const std::string& name) { return name == "replace" || name == "write_file" || name == "edit"; }

const json& argsOf(const json& call) {
  static const json empty = json::object();
  const auto* args = object(call, "args");
  return args != nullptr ? *args : empty;
}

std::string lineID(const json& line) { return text(line, "id").value_or(Uuid::random().text()); }

std::optional<std::string> terminationReason(const std::string& output) {
  static const RecordPattern pattern(R"(Termination Reason:\s*(\S+))");
  return pattern.firstCapture(output);
}

// The "output" texts of the function responses among a call's result parts.
std::vector<std::string> resultOutputs(const json& call) {
  std::vector<std::string> outputs;
  if (const auto* result = array(call, "result"))
    for (const auto& part : *result) {
      const auto* response = object(part, "functionResponse");
      const auto* body = response != nullptr ? object(*response, "response") : nullptr;
      if (body == nullptr) continue;
      if (auto output = text(*body, "output")) outputs.push_back(*output);
    }
  return outputs;
}

// The subagent collector's result: after "Result:\n", the one text of a one-member object, or as it is.
std::string agentResult(const std::string& output) {
  std::string rest = output;
  if (auto at = rest.find("Result:\n"); at != std::string::npos) rest = rest.substr(at + 8);
  auto trimmed = text::trimSpacesAndNewlines(rest);
  if (trimmed.starts_with("{"))
    if (auto object = jsonObject(std::string_view(trimmed)); object && object->size() == 1 && object->begin()->is_string())
      return object->begin()->get<std::string>();
  return rest;
}

class GeminiRecordSource final : public ConversationRecordSource {
 public:
  GeminiRecordSource(const fs::path& url, const std::string& key) : main_(url), folder_(url.parent_path() / key) {}

  RecordLines readNewLines() override {
    auto result = main_.readNewLines();
    if (result.restarted) subagents_.clear();
    for (const auto& name : sortedEntryNames(folder_))
      if (name.ends_with(".jsonl")) subagents_.appendNewLines(result.lines, name.substr(0, name.size() - 6), folder_ / name);
    return result;
  }

 private:
  RecordFile main_;
  fs::path folder_;
  SubagentRecordFiles subagents_;
};

}  // namespace

std::optional<fs::path> GeminiRecord::recordURL(const std::string& key, const ConversationProcess& process) const {
  std::error_code error;
  for (fs::directory_iterator project(process.home() / ".gemini/tmp", error), end; !error && project != end;
       project.increment(error)) {
    std::error_code chatsError;
    for (fs::directory_iterator chat(project->path() / "chats", chatsError), last; !chatsError && chat != last;
         chat.increment(chatsError)) {
      const auto name = chat->path().filename().string();
      if (!name.starts_with("session-") || chat->path().extension() != ".jsonl") continue;
      auto first = readFirstJSONLine(chat->path(), firstLineLimit);
      if (first && text(*first, "sessionId") == key) return chat->path();
    }
  }
  return std::nullopt;
}

std::unique_ptr<ConversationRecordSource> GeminiRecord::makeSource(const fs::path& url, const std::string& key) const {
  // A key that could leave the conversation's folder names no subagents.
  return std::make_unique<GeminiRecordSource>(url, isPlainName(key) ? key : std::string("\x01none"));
}

std::string GeminiRecordReader::contentText(const json* content) {
  if (content == nullptr) return {};
  if (content->is_string()) return text::trimSpacesAndNewlines(content->get_ref<const std::string&>());
  if (!content->is_array()) return {};
  return text::trimSpacesAndNewlines(joinedTexts(*content, [](const json& part) { return text(part, "text"); }));
}

std::string GeminiRecordReader::responseText(const json* response) {
  if (response == nullptr) return {};
  if (response->is_string()) return cleanedShellOutput(response->get_ref<const std::string&>());
  if (!response->is_object()) return {};
  auto raw = text(*response, "output");
  if (!raw) raw = text(*response, "error");
  return cleanedShellOutput(raw.value_or(""));
}

std::vector<domain::TranscriptEntry> GeminiRecordReader::read(const std::vector<std::string>& lines) {
  std::vector<domain::TranscriptEntry> entries;
  forEachOwnedLine(lines, owner_, [&](const json& line, const std::optional<std::string>& owner) {
    if (owner) {
      std::ranges::move(subagentLine(line, *owner), std::back_inserter(entries));
      return;
    }
    if (line.contains("$set") || !text(line, "type")) return;
    auto produced = mainLine(line);
    turn_.note(produced);
    std::ranges::move(produced, std::back_inserter(entries));
  });
  return entries;
}

std::vector<domain::TranscriptEntry> GeminiRecordReader::mainLine(const json& line) {
  const auto type = text(line, "type");
  const auto at = parseRecordDate(text(line, "timestamp"));
  const auto messageID = recordEntryID(lineID(line), 0);
  const auto* content = member(line, "content");
  std::vector<domain::TranscriptEntry> entries;
  if (type == "gemini") {
    if (auto said = contentText(content); !said.empty()) entries.emplace_back(Entry::assistantMessage{messageID, said, false, at});
    if (const auto* calls = array(line, "toolCalls"))
      for (const auto& call : *calls) std::ranges::move(toolCall(call, at), std::back_inserter(entries));
    return entries;
  }
  if (type == "user") {
    const bool results = content != nullptr && content->is_array() &&
                         std::ranges::any_of(*content, [](const json& part) { return object(part, "functionResponse") != nullptr; });
    if (results) {
      for (const auto& part : *content) {
        const auto* response = object(part, "functionResponse");
        if (response == nullptr) continue;
        auto id = text(*response, "id").value_or(Uuid::random().text());
        if (shown_.contains(id)) continue;
        if (auto output = responseText(member(*response, "response")); !output.empty())
          entries.emplace_back(Entry::toolOutput{recordEntryID(id, 1), output, false, at});
      }
      return entries;
    }
    auto said = contentText(content);
    std::vector<RecordImage> found;
    if (content != nullptr && content->is_array())
      for (const auto& part : *content)
        if (auto image = RecordImageFrom::inlineData(part)) found.push_back(std::move(*image));
    if (said.empty() && found.empty()) return {};
    if (isInjectedContext(said)) return {};
    if (!found.empty()) keepImages(images_, messageID, std::move(found));
    return {Entry::userMessage{messageID, said, false, at}};
  }
  if (type == "info" && content != nullptr && content->is_string()) {
    if (text::lower(text::trimSpacesAndNewlines(content->get_ref<const std::string&>())).starts_with("request cancelled"))
      if (auto notice = turn_.stop(at, messageID)) return {std::move(*notice)};
  }
  return {};
}

std::vector<domain::TranscriptEntry> GeminiRecordReader::toolCall(const json& call, qv::Timestamp at) {
  auto callID = text(call, "id");
  if (!callID) return {};
  const auto name = text(call, "name").value_or("");
  const auto& args = argsOf(call);
  const bool succeeded = text(call, "status") == "success";
  const auto callEntry = recordEntryID(*callID, 0);
  if (name == "invoke_agent") {
    shown_.insert(*callID);
    return subagentCall(call, *callID, args, callEntry, at);
  }
  if (name == "ask_user") {
    if (auto questions = ClaudeRecordReader::questionForm(args); !questions.empty()) {
      shown_.insert(*callID);
      std::vector<domain::TranscriptEntry> entries{Entry::question{callEntry, domain::ToolQuestionForm{std::move(questions)}, true, at}};
      std::string answer;
      if (succeeded)
        for (const auto& output : resultOutputs(call))
          if (auto parsed = json::parse(output, nullptr, false); !parsed.is_discarded()) {
            answer = ClaudeRecordReader::answerText(&parsed);
            break;
          }
      const auto answerID = recordEntryID(*callID, 1);
      if (!answer.empty()) entries.emplace_back(Entry::toolOutput{answerID, answer, false, at});
      else entries.emplace_back(Entry::notice{answerID, domain::ProductNoticeCase::questionCancelled{}, at});
      return entries;
    }
  }
  if (isFileTool(name) && succeeded)
    if (const auto* display = object(call, "resultDisplay"))
      if (auto diff = text(*display, "fileDiff")) {
        auto path = text(*display, "filePath");
        if (!path) path = text(args, "file_path");
        auto original = text(*display, "originalContent");
        const bool isNew = isTrue(*display, "isNewFile") || (name == "write_file" && (!original || original->empty()));
        if (auto change = fileChangeFromUnifiedDiff(*diff, path.value_or(""), isNew)) {
          shown_.insert(*callID);
          return {Entry::fileChange{callEntry, std::move(*change), at}};
        }
      }
  return {Entry::toolCall{callEntry, name, ClaudeRecordReader::summary(args), at}};
}

std::vector<domain::TranscriptEntry> GeminiRecordReader::subagentCall(const json& call, const std::string& callID,
                                                                      const json& args, domain::EntryID id, qv::Timestamp at) {
  std::vector<domain::TranscriptEntry> entries;
  const auto agent = text(call, "agentId");
  const auto worker = text(args, "agent_name");
  std::string key = callID;
  if (auto target = agent ? tasks_.aliasTarget(*agent) : std::nullopt) {
    key = *target;
    if (worker) appendEntry(entries, tasks_.rename(key, std::nullopt, worker));
  } else {
    Task task(Task::Kind::agent, summaryLine(text(args, "prompt").value_or("")), worker, Task::State::running, {}, std::nullopt);
    appendEntry(entries, tasks_.open(callID, std::move(task), id, at));
    if (agent) appendEntry(entries, tasks_.alias(*agent, callID));
  }
  auto outputs = resultOutputs(call);
  const auto output = outputs.empty() ? std::string() : outputs.front();
  const auto reason = terminationReason(output).value_or("");
  const auto result = agentResult(output);
  const auto status = text(call, "status");
  if (!status) return entries;
  auto state = Task::State::failed;
  if (*status == "success") state = reason.starts_with("ERROR") ? Task::State::failed : Task::State::finished;
  else if (*status == "cancelled") state = Task::State::stopped;
  appendEntry(entries, tasks_.finish(key, state, result));
  return entries;
}

std::vector<domain::TranscriptEntry> GeminiRecordReader::subagentLine(const json& line, const std::string& owner) {
  if (line.contains("$set") || line.contains("$patch")) return {};
  const auto type = text(line, "type");
  const auto at = parseRecordDate(text(line, "timestamp"));
  std::vector<domain::TranscriptEntry> entries;
  if (type == "user") {
    const auto* content = member(line, "content");
    bool responses = false;
    if (content != nullptr && content->is_array())
      for (const auto& part : *content) {
        const auto* response = object(part, "functionResponse");
        if (response == nullptr) continue;
        responses = true;
        auto id = text(*response, "id");
        if (!id) continue;
        const auto* body = member(*response, "response");
        const bool failed = body != nullptr && body->is_object() && body->contains("error");
        auto outcome = BackgroundTaskBook::stepOutcome(responseText(body), failed ? Task::Step::Outcome::failed
                                                                                  : Task::Step::Outcome::done);
        appendEntry(entries, tasks_.finishStep(*id, outcome));
      }
    if (responses) return entries;
    auto said = contentText(content);
    if (!said.empty() && !tasks_.aliasTarget(owner)) {
      const auto key = "subagent:" + owner;
      Task task(Task::Kind::agent, summaryLine(said), std::nullopt, Task::State::running, {}, std::nullopt);
      appendEntry(entries, tasks_.open(key, std::move(task), recordEntryID(key, 0), at));
      appendEntry(entries, tasks_.alias(owner, key));
    }
    return entries;
  }
  if (type == "gemini") {
    if (const auto* calls = array(line, "toolCalls"))
      for (const auto& call : *calls) {
        auto id = text(call, "id");
        if (!id || text(call, "name") == "complete_task") continue;
        appendEntry(entries, tasks_.addStep(owner, *id, ClaudeRecordReader::summary(argsOf(call)), at));
        const auto status = text(call, "status");
        if (status == "success") appendEntry(entries, tasks_.finishStep(*id, Task::Step::Outcome::done));
        else if (status == "error") appendEntry(entries, tasks_.finishStep(*id, Task::Step::Outcome::failed));
        else if (status == "cancelled") appendEntry(entries, tasks_.finishStep(*id, Task::Step::Outcome::rejected));
      }
  }
  return entries;
}

}  // namespace qv::ai
