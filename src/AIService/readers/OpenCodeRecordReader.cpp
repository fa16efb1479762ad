// OpenCode record lines: text, image and tool parts of the followed session, subagents' parts as steps of
// their tasks, finished replies and aborted messages.
#include "AIService/readers/OpenCodeRecordReader.h"

#include <nlohmann/json.hpp>


#include "AIService/readers/ClaudeRecordReader.h"
#include "AIService/readers/RecordText.h"
#include "core/Text.h"

namespace qv::ai {

using nlohmann::json;
namespace Entry = domain::TranscriptEntryCase;
using Task = domain::ToolBackgroundTask;
using namespace RecordJSON;

namespace {

constexpr std::int64_t abortPart = 900;

const json& objectOrEmpty(const json* value) {
  static const json empty = json::object();
  return value != nullptr && value->is_object() ? *value : empty;
}

struct ToolState {
  const json& state;
  const json& input;
  const json& metadata;
  std::string status;
  std::string name;
};

ToolState stateOf(const json& part) {
  const auto& state = objectOrEmpty(object(part, "state"));
  return ToolState{state, objectOrEmpty(object(state, "input")), objectOrEmpty(object(state, "metadata")),
                   text(state, "status").value_or(""), text(part, "tool").value_or("")};
}

std::optional<std::int64_t> nonZeroExit(const json& metadata) {
  auto code = integer(metadata, "exit");
  if (!code || *code == 0) return std::nullopt;
  return code;
}

// The state attribute of the tool's "<task …>" tag in a subagent's output.
std::optional<std::string> taskTagState(const std::string& output) {
  static const RecordPattern pattern(R"re(<task\b[^>]*\bstate="([^"]+)")re");
  return pattern.firstCapture(output);
}

}  // namespace

std::vector<domain::TranscriptEntry> OpenCodeRecordReader::read(const std::vector<std::string>& lines) {
  std::vector<domain::TranscriptEntry> entries;
  for (const auto& raw : lines) {
    auto line = decodedLine(raw);
    if (!line) continue;
    auto id = text(*line, "id");
    if (!id) continue;
    const auto at = qv::timestampFromMicroseconds(integer(*line, "at").value_or(0) * 1000);
    const auto role = text(*line, "role").value_or("");
    if (const auto* message = object(*line, "message")) {
      const auto* error = object(*message, "error");
      if (error == nullptr || text(*error, "name") != "MessageAbortedError" || aborted_.contains(*id)) continue;
      aborted_.insert(*id);
      if (heldBy_) release(entries);
      appendEntry(entries, turn_.stop(at, recordEntryID(*id, abortPart)));
      continue;
    }
    const auto* part = object(*line, "part");
    if (part == nullptr) continue;
    if (auto owner = text(*line, "owner")) {
      std::ranges::move(subagentPart(*part, *owner, role, at), std::back_inserter(entries));
      continue;
    }
    const auto type = text(*part, "type");
    if (type == "step-finish" && text(*part, "reason") == "stop") turnEnded_ = true;
    // The tool writes a reply's text only once the text ends, often after it began the call that follows
    // it: what the reply's later parts give waits for that text, so that the transcript keeps the reply's
    // own order. The text ending (also empty), the step's end or the next turn lets it go.
    if (heldBy_ && (role == "user" || type == "step-start" || type == "step-finish")) release(entries);
    auto produced = sessionPart(*part, *id, role, at);
    const bool unwritten = role != "user" && isStreamingEmptyText(*part);
    if (!heldBy_ && unwritten) heldBy_ = *id;
    if (heldBy_ && *heldBy_ != *id) {
      std::ranges::move(produced, std::back_inserter(held_));
      continue;
    }
    emit(entries, std::move(produced));
    if (heldBy_ && !unwritten) release(entries);
  }
  return entries;
}

bool OpenCodeRecordReader::isStreamingEmptyText(const json& part) {
  if (text(part, "type") != "text" || !text::trimSpacesAndNewlines(text(part, "text").value_or("")).empty())
    return false;
  const auto* time = object(part, "time");
  return time != nullptr && member(*time, "start") != nullptr && member(*time, "end") == nullptr;
}

void OpenCodeRecordReader::emit(std::vector<domain::TranscriptEntry>& entries, std::vector<domain::TranscriptEntry> produced) {
  turn_.note(produced);
  std::ranges::move(produced, std::back_inserter(entries));
}

void OpenCodeRecordReader::release(std::vector<domain::TranscriptEntry>& entries) {
  heldBy_.reset();
  emit(entries, std::exchange(held_, {}));
}

std::vector<domain::TranscriptEntry> OpenCodeRecordReader::sessionPart(const json& part, const std::string& id,
                                                                       const std::string& role, qv::Timestamp at) {
  const auto type = text(part, "type");
  const auto first = recordEntryID(id, 0);
  if (type == "text") {
    auto said = text::trimSpacesAndNewlines(text(part, "text").value_or(""));
    if (said.empty() || isInjectedContext(said)) return {};
    if (role == "user") return {Entry::userMessage{first, said, false, at}};
    return {Entry::assistantMessage{first, said, false, at}};
  }
  if (type == "file") {
    auto url = text(part, "url");
    if (role != "user" || !url) return {};
    auto image = RecordImageFrom::dataURL(*url);
    if (!image) return {};
    images_[first] = {std::move(*image)};
    return {Entry::userMessage{first, "", false, at}};
  }
  if (type == "tool") return toolPart(part, id, at);
  return {};
}

std::vector<domain::TranscriptEntry> OpenCodeRecordReader::toolPart(const json& part, const std::string& id, qv::Timestamp at) {
  const auto tool = stateOf(part);
  const auto first = recordEntryID(id, 0);
  const auto second = recordEntryID(id, 1);
  const bool completed = tool.status == "completed";
  if (tool.name == "task") return taskPart(part, id, at);
  if (tool.name == "question") {
    if (auto questions = ClaudeRecordReader::questionForm(tool.input); !questions.empty()) {
      const bool answered = completed || tool.status == "error";
      domain::ToolQuestionForm form{questions};
      std::vector<domain::TranscriptEntry> entries{Entry::question{first, form, answered, at}};
      if (!answered) return entries;
      auto answer = completed ? OpenCodeText::answerText(member(tool.metadata, "answers"), questions) : std::string();
      if (!answer.empty()) entries.emplace_back(Entry::userMessage{second, answer, false, at});
      else entries.emplace_back(Entry::notice{second, domain::ProductNoticeCase::questionCancelled{}, at});
      return entries;
    }
  }
  if (completed) {
    auto path = text(tool.input, "filePath");
    if (!path) path = text(tool.metadata, "filepath");
    if (tool.name == "edit")
      if (auto diff = text(tool.metadata, "diff"))
        if (auto change = fileChangeFromUnifiedDiff(*diff, path.value_or(""), false))
          return {Entry::fileChange{first, std::move(*change), at}};
    if (tool.name == "write") {
      const auto* exists = member(tool.metadata, "exists");
      auto content = text(tool.input, "content");
      if (exists != nullptr && exists->is_boolean() && !exists->get<bool>() && content)
        return {Entry::fileChange{first, domain::FileChange::created(path.value_or(""), *content), at}};
    }
  }
  std::vector<domain::TranscriptEntry> entries{Entry::toolCall{first, tool.name, OpenCodeText::summary(tool.input), at}};
  auto output = OpenCodeText::outputText(text(tool.state, "output").value_or(""));
  if (auto code = nonZeroExit(tool.metadata)) output = "Exit code " + std::to_string(*code) + (output.empty() ? "" : "\n" + output);
  if (!output.empty()) entries.emplace_back(Entry::toolOutput{second, output, false, at});
  return entries;
}

std::vector<domain::TranscriptEntry> OpenCodeRecordReader::taskPart(const json& part, const std::string& id, qv::Timestamp at) {
  auto call = text(part, "callID");
  if (!call) return {};
  const auto tool = stateOf(part);
  const auto session = text(tool.metadata, "sessionId");
  const auto worker = text(tool.input, "subagent_type");
  auto title = text(tool.input, "description").value_or("");
  if (title.empty()) title = summaryLine(text(tool.input, "prompt").value_or(""));
  const bool finished = tool.status == "completed" || tool.status == "error";
  std::vector<domain::TranscriptEntry> entries;
  std::string key = *call;
  if (auto target = session ? tasks_.aliasTarget(*session) : std::nullopt) {
    key = *target;
    appendEntry(entries, tasks_.rename(key, title, worker));
  } else if (tasks_.isOpen(*call)) {
    if (session) appendEntry(entries, tasks_.alias(*session, *call));
  } else {
    if (!session && !finished) return {};
    appendEntry(entries, tasks_.open(*call, Task(Task::Kind::agent, title, worker, Task::State::running, {}, std::nullopt),
                                recordEntryID(id, 0), at));
    if (session) appendEntry(entries, tasks_.alias(*session, *call));
  }
  if (!finished) return entries;
  if (tool.status == "error") {
    const auto error = text(tool.state, "error").value_or("");
    const auto lowered = text::lower(error);
    const bool stopped = lowered.find("abort") != std::string::npos || lowered.find("cancel") != std::string::npos;
    appendEntry(entries, tasks_.finish(key, stopped ? Task::State::stopped : Task::State::failed, error));
    return entries;
  }
  const auto output = text(tool.state, "output").value_or("");
  auto state = Task::State::finished;
  if (auto tagged = taskTagState(output)) {
    const auto value = text::lower(*tagged);
    if (value == "error" || value == "failed") state = Task::State::failed;
    else if (value == "cancelled" || value == "canceled" || value == "aborted" || value == "stopped") state = Task::State::stopped;
  }
  auto result = ClaudeRecordReader::tagContent("task_result", output);
  appendEntry(entries, tasks_.finish(key, state, result ? *result : OpenCodeText::outputText(output)));
  return entries;
}

std::vector<domain::TranscriptEntry> OpenCodeRecordReader::subagentPart(const json& part, const std::string& owner,
                                                                        const std::string& role, qv::Timestamp at) {
  const auto type = text(part, "type");
  std::vector<domain::TranscriptEntry> entries;
  if (type == "text" && role == "user") {
    auto said = text::trimSpacesAndNewlines(text(part, "text").value_or(""));
    if (said.empty() || tasks_.aliasTarget(owner)) return {};
    const auto key = "subagent:" + owner;
    appendEntry(entries, tasks_.open(key, Task(Task::Kind::agent, summaryLine(said), std::nullopt, Task::State::running, {}, std::nullopt),
                                recordEntryID(key, 0), at));
    appendEntry(entries, tasks_.alias(owner, key));
    return entries;
  }
  auto call = text(part, "callID");
  if (type != "tool" || !call) return {};
  const auto tool = stateOf(part);
  auto step = OpenCodeText::summary(tool.input);
  if (step.empty()) step = tool.name;
  appendEntry(entries, tasks_.addStep(owner, *call, step, at));
  if (tool.status == "completed") {
    appendEntry(entries, tasks_.finishStep(*call, nonZeroExit(tool.metadata) ? Task::Step::Outcome::failed : Task::Step::Outcome::done));
  } else if (tool.status == "error") {
    appendEntry(entries, tasks_.finishStep(*call, BackgroundTaskBook::stepOutcome(text(tool.state, "error").value_or(""),
                                                                            Task::Step::Outcome::failed)));
  }
  return entries;
}

}  // namespace qv::ai
