// Grok update lines: prompts and replies assembled from chunks, turn ends, tool calls and their updates,
// questions, file changes, background commands and subagents.
#include "AIService/readers/GrokRecordReader.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <memory>
#include <system_error>

#include "AIService/readers/ClaudeRecordReader.h"
#include "AIService/readers/CodexRecordReader.h"
#include "AIService/readers/QwenRecordReader.h"
#include "AIService/readers/RecordText.h"
#include "AIService/readers/SubagentRecordFiles.h"
#include "AIService/records/RecordFile.h"
#include "AIService/detail/UnicodeScalars.h"
#include "core/Text.h"

#include <unicode/uchar.h>

namespace qv::ai {

using nlohmann::json;
namespace Entry = domain::TranscriptEntryCase;
using Task = domain::ToolBackgroundTask;
using namespace RecordJSON;
namespace fs = std::filesystem;

namespace {

// Where the tool writes a call's own tool name and kind inside "_meta".
constexpr const char* toolNameKey = "x.ai/tool";

const json& objectOr(const json* value) {
  static const json empty = json::object();
  return value != nullptr && value->is_object() ? *value : empty;
}

// A JSON number as the record writes it.
std::string numberText(const json& value) { return value.dump(); }

std::optional<std::int64_t> integralValue(const json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const double number = value->get<double>();
  if (!std::isfinite(number) || std::abs(number) > 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(number);
}

qv::Timestamp lineDate(const json& line) {
  if (const auto* micro = member(line, "timestamp_us"); micro != nullptr && micro->is_number())
    return qv::timestampFromMicroseconds(static_cast<std::int64_t>(micro->get<double>()));
  if (const auto* seconds = member(line, "timestamp"); seconds != nullptr && seconds->is_number())
    return qv::fromSecondsSince1970(seconds->get<double>()).value_or(recordDistantPast);
  return parseRecordDate(text(line, "timestamp"));
}

std::string lineKey(const json& line, const json& params) {
  if (auto event = text(objectOr(object(params, "_meta")), "eventId")) return *event;
  std::string key = text(params, "sessionId").value_or("") + "#";
  if (const auto* micro = member(line, "timestamp_us")) key += numberText(*micro);
  else if (const auto* time = member(line, "timestamp")) key += time->is_string() ? time->get<std::string>() : numberText(*time);
  return key;
}

std::string toolName(const json& update) {
  const auto& tool = objectOr(object(objectOr(object(update, "_meta")), toolNameKey));
  if (auto name = text(tool, "name"); name && !name->empty()) return *name;
  return text(update, "title").value_or("");
}

std::string target(const json& input) {
  for (const char* key : {"target_file", "target_directory"})
    if (auto value = text(input, key); value && !value->empty()) return *value;
  return QwenRecordReader::argumentSummary(input);
}

std::string contentText(const json& update) {
  const auto* content = array(update, "content");
  if (!isObjectArray(content)) return {};
  return joinedTexts(*content, [](const json& item) -> std::optional<std::string> {
    if (text(item, "type") != "content") return std::nullopt;
    const auto& inner = objectOr(object(item, "content"));
    return text(inner, "type") == "text" ? text(inner, "text") : std::nullopt;
  });
}

std::vector<ClaudeRecordReader::Question> questionForm(const json& input) {
  json changed = input;
  if (auto* questions = changed.is_object() && changed.contains("questions") ? &changed["questions"] : nullptr;
      questions != nullptr && isObjectArray(questions))
    for (auto& question : *questions)
      if (!question.contains("multiSelect") && question.contains("multi_select")) question["multiSelect"] = question["multi_select"];
  return ClaudeRecordReader::questionForm(changed);
}

bool isFileEdit(const json& update, const std::string& name) {
  const auto& tool = objectOr(object(objectOr(object(update, "_meta")), toolNameKey));
  auto kind = text(tool, "kind");
  if (!kind) kind = text(update, "kind");
  if (kind == "write" || kind == "edit") return true;
  return name == "write" || name == "edit" || name == "search_replace";
}

std::string answerText(const json* rawOutput) {
  const auto* answered = rawOutput != nullptr ? object(*rawOutput, "UserAnswered") : nullptr;
  const auto* answers = answered != nullptr ? array(*answered, "answers") : nullptr;
  if (!isObjectArray(answers)) return {};
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& answer : *answers) {
    std::vector<std::string> parts;
    if (const auto* picked = array(answer, "picked"))
      for (const auto& piece : *picked)
        if (piece.is_string()) parts.push_back(piece.get<std::string>());
    if (auto typed = text(answer, "typed"); typed && !typed->empty()) parts.push_back(*typed);
    if (parts.empty()) continue;
    std::string joined;
    for (const auto& part : parts) joined += (joined.empty() ? "" : ", ") + part;
    pairs.emplace_back(text(answer, "question").value_or(""), joined);
  }
  if (pairs.empty()) return {};
  if (pairs.size() == 1) return pairs.front().second;
  std::string joined;
  for (const auto& [question, answer] : pairs) joined += (joined.empty() ? "" : "\n") + question + ": " + answer;
  return joined;
}

std::optional<domain::FileChange::Hunk> hunkOf(const json& detail) {
  return replacementHunk(text(detail, "old_string").value_or(""), integralValue(member(detail, "old_line")).value_or(1),
                         text(detail, "new_string").value_or(""), integralValue(member(detail, "new_line")).value_or(1));
}

class GrokRecordSource final : public ConversationRecordSource {
 public:
  explicit GrokRecordSource(const fs::path& url) : main_(url), session_(url.parent_path()) {}

  RecordLines readNewLines() override {
    auto result = main_.readNewLines();
    if (result.restarted) subagents_.clear();
    for (const auto& name : sortedEntryNames(session_ / "subagents")) {
      const auto log = session_.parent_path() / name / "updates.jsonl";
      std::error_code statError;
      if (!subagents_.contains(name) && !fs::is_regular_file(log, statError)) continue;
      subagents_.appendNewLines(result.lines, name, log);
    }
    return result;
  }

 private:
  RecordFile main_;
  fs::path session_;
  SubagentRecordFiles subagents_;
};

}  // namespace

std::optional<fs::path> GrokRecord::recordURL(const std::string& key, const ConversationProcess& process) const {
  if (!isPlainName(key)) return std::nullopt;
  std::error_code error;
  for (fs::directory_iterator group(process.folder("GROK_HOME", ".grok") / "sessions", error), end; !error && group != end;
       group.increment(error)) {
    auto candidate = group->path() / key / "updates.jsonl";
    std::error_code statError;
    if (fs::is_regular_file(candidate, statError)) return candidate;
  }
  return std::nullopt;
}

std::unique_ptr<ConversationRecordSource> GrokRecord::makeSource(const fs::path& url, const std::string&) const {
  return std::make_unique<GrokRecordSource>(url);
}

std::string GrokRecordReader::readFileText(const std::string& input) {
  std::string out;
  std::size_t start = 0;
  bool first = true;
  while (start <= input.size()) {
    auto end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(start, end - start);
    start = end + 1;
    if (auto arrow = line.find("\u2192"); arrow != std::string::npos && arrow > 0) {
      bool numeric = true;
      detail::forEachScalar(std::string_view(line).substr(0, arrow), [&](char32_t c, std::string_view) {
        const auto type = u_charType(static_cast<UChar32>(c));
        numeric = type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
        return numeric;
      });
      if (numeric) line = line.substr(arrow + std::string("\u2192").size());
    }
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  return out;
}

std::optional<domain::FileChange> GrokRecordReader::fileChange(const json& item) {
  auto path = text(item, "path");
  if (text(item, "type") != "diff" || !path) return std::nullopt;
  const auto oldText = text(item, "oldText").value_or("");
  const auto newText = text(item, "newText").value_or("");
  if (oldText.empty()) return domain::FileChange::created(*path, newText);
  const auto* details = array(objectOr(object(item, "_meta")), "details");
  std::vector<json> used;
  if (isObjectArray(details)) used.assign(details->begin(), details->end());
  else used.push_back({{"old_string", oldText}, {"old_line", 1}, {"new_string", newText}, {"new_line", 1}});
  domain::FileChange change{*path, domain::FileChange::Operation::edited, {}, false};
  for (const auto& detail : used)
    if (auto hunk = hunkOf(detail)) change.hunks.push_back(std::move(*hunk));
  if (change.hunks.empty()) return std::nullopt;
  return change;
}

std::vector<domain::TranscriptEntry> GrokRecordReader::read(const std::vector<std::string>& lines) {
  std::vector<domain::TranscriptEntry> entries;
  forEachOwnedLine(lines, owner_, [&](const json& line, const std::optional<std::string>& owner) {
    if (owner) {
      std::ranges::move(subagentLine(line, *owner), std::back_inserter(entries));
      return;
    }
    // A prompt that grows by a further chunk comes again under its id and must not start its turn again.
    const auto open = prompt_ ? std::optional(prompt_->id) : std::nullopt;
    auto produced = mainLine(line);
    std::vector<domain::TranscriptEntry> noted;
    for (const auto& entry : produced) {
      const auto* message = std::get_if<Entry::userMessage>(&entry);
      const bool growing = message != nullptr && ((open && message->id == *open) ||
                                                  (turn_.prompt && message->id == turn_.prompt->id));
      if (!growing) noted.push_back(entry);
    }
    turn_.note(noted);
    std::ranges::move(produced, std::back_inserter(entries));
  });
  return entries;
}

std::vector<domain::TranscriptEntry> GrokRecordReader::mainLine(const json& line) {
  const auto* params = object(line, "params");
  const auto* update = params != nullptr ? object(*params, "update") : nullptr;
  const auto kind = update != nullptr ? text(*update, "sessionUpdate") : std::nullopt;
  if (!kind) return {};
  const auto key = lineKey(line, *params);
  const auto at = lineDate(line);
  if (*kind == "user_message_chunk") return userChunk(*update, key, at);
  if (*kind == "agent_message_chunk") return agentChunk(*update, key, at);
  if (*kind == "tool_call") {
    reply_.reset();
    return toolCall(*update, at);
  }
  if (*kind == "tool_call_update") {
    reply_.reset();
    return toolCallUpdate(*update, at);
  }
  if (*kind == "subagent_spawned") return subagentSpawned(*update);
  if (*kind == "subagent_finished") return subagentFinished(*update);
  if (*kind == "turn_completed") {
    reply_.reset();
    turnEnded_ = true;
    if (text(*update, "stop_reason") == "cancelled")
      if (auto notice = turn_.stop(at, recordEntryID(key, 0))) return {std::move(*notice)};
  }
  return {};
}

std::vector<domain::TranscriptEntry> GrokRecordReader::userChunk(const json& update, const std::string& key, qv::Timestamp at) {
  reply_.reset();
  const auto& content = objectOr(object(update, "content"));
  const auto index = integralValue(member(objectOr(object(update, "_meta")), "promptIndex"));
  std::optional<RecordImage> image;
  if (text(content, "type") == "image") {
    auto mime = text(content, "mimeType");
    auto data = text(content, "data");
    if (mime && mime->starts_with("image/") && data)
      if (auto bytes = lenientBase64(*data); bytes && !bytes->empty()) image = RecordImage{std::move(*bytes), mime, std::nullopt};
  }
  const auto said = CodexRecordReader::strippingImageMarkers(text(content, "type") == "text" ? text(content, "text").value_or("") : "");
  if (said.starts_with("<system-reminder>")) return taskNotices(said);
  std::vector<domain::TranscriptEntry> entries;
  if (prompt_ && index && prompt_->index && *index == *prompt_->index && !turn_.isAnswered) {
    if (!image && !said.empty() && !prompt_->text.empty()) {
      entries = stopOpenPrompt();
    } else {
      if (!said.empty()) prompt_->text = prompt_->text.empty() ? said : prompt_->text + "\n" + said;
      prompt_->index = index;
      if (image) images_[prompt_->id].push_back(std::move(*image));
      return {Entry::userMessage{prompt_->id, prompt_->text, false, prompt_->at}};
    }
  } else if (turn_.prompt && !turn_.isAnswered && !turn_.isStopped && !turn_.isCommand) {
    entries = stopOpenPrompt();
  }
  if (said.empty() && !image) return entries;
  const auto id = recordEntryID(key, 0);
  prompt_ = Prompt{id, index, said, at};
  if (image) images_[id] = {std::move(*image)};
  entries.emplace_back(Entry::userMessage{id, said, false, at});
  return entries;
}

std::vector<domain::TranscriptEntry> GrokRecordReader::stopOpenPrompt() {
  if (!prompt_) return {};
  domain::TranscriptEntry notice = Entry::notice{derivedEntryID(prompt_->id), domain::ProductNoticeCase::stoppedByUser{},
                                                 prompt_->at + std::chrono::milliseconds(1)};
  turn_.note({notice});
  return {notice};
}

std::vector<domain::TranscriptEntry> GrokRecordReader::agentChunk(const json& update, const std::string& key, qv::Timestamp at) {
  auto chunk = text(objectOr(object(update, "content")), "text");
  if (!chunk || chunk->empty()) return {};
  if (!reply_) reply_ = Reply{recordEntryID(key, 0), "", at};
  reply_->text += *chunk;
  auto trimmed = text::trimSpacesAndNewlines(reply_->text);
  if (trimmed.empty()) return {};
  return {Entry::assistantMessage{reply_->id, trimmed, false, reply_->at}};
}

std::vector<domain::TranscriptEntry> GrokRecordReader::toolCall(const json& update, qv::Timestamp at) {
  auto id = text(update, "toolCallId");
  if (!id || calls_.contains(*id)) return {};
  const auto& input = objectOr(object(update, "rawInput"));
  Call call{recordEntryID(*id, 0), toolName(update), target(input), at, false, std::nullopt};
  std::optional<Task> task;
  if (call.name == "spawn_subagent") {
    auto title = text(input, "description");
    task = Task(Task::Kind::agent, title ? *title : summaryLine(text(input, "prompt").value_or("")), std::nullopt,
                Task::State::running, {}, std::nullopt);
  } else if (call.name == "run_terminal_command") {
    const auto block = integralValue(member(input, "block_until_ms")).value_or(1);
    if (block == 0 || isTrue(input, "is_background"))
      task = Task(Task::Kind::command, text(input, "command").value_or(call.summary), std::nullopt, Task::State::running, {},
                  std::nullopt);
  }
  if (task) {
    std::vector<domain::TranscriptEntry> entries;
    appendEntry(entries, tasks_.open(*id, std::move(*task), call.id, at));
    return entries;
  }
  if (call.name == "ask_user_question") {
    if (auto questions = questionForm(input); !questions.empty()) {
      call.form = domain::ToolQuestionForm{std::move(questions)};
      call.shown = true;
      domain::TranscriptEntry entry = Entry::question{call.id, *call.form, false, at};
      calls_[*id] = std::move(call);
      return {entry};
    }
  }
  if (isFileEdit(update, call.name)) {
    calls_[*id] = std::move(call);
    return {};
  }
  call.shown = true;
  domain::TranscriptEntry entry = Entry::toolCall{call.id, call.name, call.summary, at};
  calls_[*id] = std::move(call);
  return {entry};
}

std::vector<domain::TranscriptEntry> GrokRecordReader::toolCallUpdate(const json& update, qv::Timestamp at) {
  auto id = text(update, "toolCallId");
  if (!id) return {};
  if (tasks_.isOpen(*id)) return backgroundUpdate(update, *id);
  const auto status = text(update, "status");
  if (status != "completed" && status != "failed") return {};
  auto waiting = calls_.extract(*id);
  if (waiting.empty()) return {};
  const auto& call = waiting.mapped();
  const auto outputID = recordEntryID(*id, 1);
  const bool completed = status == "completed";
  const auto* rawOutput = member(update, "rawOutput");
  if (call.form) {
    std::vector<domain::TranscriptEntry> entries{Entry::question{call.id, *call.form, true, call.at}};
    auto answer = completed ? answerText(rawOutput) : std::string();
    if (!answer.empty()) entries.emplace_back(Entry::userMessage{outputID, answer, false, at});
    else entries.emplace_back(Entry::notice{outputID, domain::ProductNoticeCase::questionCancelled{}, at});
    return entries;
  }
  if (completed)
    if (const auto* content = array(update, "content"); isObjectArray(content))
      for (const auto& item : *content)
        if (auto change = fileChange(item)) return {Entry::fileChange{call.id, std::move(*change), at}};
  std::vector<domain::TranscriptEntry> entries;
  if (!call.shown) entries.emplace_back(Entry::toolCall{call.id, call.name, call.summary, call.at});
  if (objectOr(object(update, "_meta")).contains("toolNotRun")) return entries;
  auto output = cleanedShellOutput(contentText(update));
  if (call.name == "read_file") output = readFileText(output);
  if (rawOutput != nullptr && rawOutput->is_object())
    if (auto code = integralValue(member(*rawOutput, "exit_code")); code && *code != 0)
      output = "Exit code " + std::to_string(*code) + (output.empty() ? "" : "\n" + output);
  if (!output.empty()) entries.emplace_back(Entry::toolOutput{outputID, output, false, at});
  return entries;
}

std::vector<domain::TranscriptEntry> GrokRecordReader::backgroundUpdate(const json& update, const std::string& call) {
  const auto status = text(update, "status");
  const auto output = contentText(update);
  std::vector<domain::TranscriptEntry> entries;
  if (status == "failed") {
    appendEntry(entries, tasks_.finish(call, Task::State::failed, output));
  } else if (status == "completed") {
    auto worker = text(objectOr(object(update, "rawOutput")), "task_id");
    static const RecordPattern subagentID(R"(subagent_id:\s*(\S+))");
    if (!worker) worker = subagentID.firstCapture(output);
    if (!worker) return {};
    appendEntry(entries, tasks_.alias(*worker, call));
    if (auto type = workers_.extract(*worker); !type.empty()) appendEntry(entries, tasks_.rename(call, std::nullopt, type.mapped()));
  }
  return entries;
}

std::vector<domain::TranscriptEntry> GrokRecordReader::subagentSpawned(const json& update) {
  auto subagent = text(update, "subagent_id");
  auto type = text(update, "subagent_type");
  if (!subagent || !type) return {};
  if (tasks_.aliasTarget(*subagent)) {
    std::vector<domain::TranscriptEntry> entries;
    appendEntry(entries, tasks_.rename(*subagent, std::nullopt, *type));
    return entries;
  }
  workers_[*subagent] = *type;
  return {};
}

std::vector<domain::TranscriptEntry> GrokRecordReader::subagentFinished(const json& update) {
  auto subagent = text(update, "subagent_id");
  if (!subagent) return {};
  const auto status = text(update, "status");
  auto state = Task::State::failed;
  if (status == "completed") state = Task::State::finished;
  else if (status == "cancelled" || status == "killed" || status == "stopped") state = Task::State::stopped;
  std::vector<domain::TranscriptEntry> entries;
  appendEntry(entries, tasks_.finish(*subagent, state, text(update, "output")));
  return entries;
}

std::vector<domain::TranscriptEntry> GrokRecordReader::taskNotices(const std::string& notice) {
  static const RecordPattern pattern(R"re(Background task "([^"]+)" (\w+)(?: \(exit code: (-?\d+)\))?)re");
  std::vector<domain::TranscriptEntry> entries;
  for (const auto& groups : pattern.matches(notice)) {
    const auto task = groups.at(1).value_or("");
    const auto word = groups.at(2).value_or("");
    const auto code = groups.at(3).value_or("");
    auto state = Task::State::stopped;
    if (word == "completed") {
      std::int64_t value = 0;
      auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), value);
      state = !code.empty() && error == std::errc() && end == code.data() + code.size() && value != 0 ? Task::State::failed
                                                                                                      : Task::State::finished;
    } else if (word == "failed") {
      state = Task::State::failed;
    }
    std::string key = tasks_.isOpen(task) ? task : tasks_.aliasTarget(task).value_or("");
    if (key.empty()) continue;
    appendEntry(entries, tasks_.finish(key, state, std::nullopt));
  }
  return entries;
}

std::vector<domain::TranscriptEntry> GrokRecordReader::subagentLine(const json& line, const std::string& owner) {
  const auto* params = object(line, "params");
  const auto* update = params != nullptr ? object(*params, "update") : nullptr;
  if (update == nullptr) return {};
  auto call = text(*update, "toolCallId");
  auto kind = text(*update, "sessionUpdate");
  if (!call || !kind) return {};
  const auto at = lineDate(line);
  std::vector<domain::TranscriptEntry> entries;
  if (*kind == "tool_call") {
    const auto& input = objectOr(object(*update, "rawInput"));
    auto step = text(input, "command");
    appendEntry(entries, tasks_.addStep(owner, *call, step ? *step : toolName(*update) + " " + target(input), at));
  } else if (*kind == "tool_call_update") {
    const auto status = text(*update, "status");
    if (status != "completed" && status != "failed") return {};
    auto outcome = objectOr(object(*update, "_meta")).contains("toolNotRun")
                       ? Task::Step::Outcome::rejected
                       : BackgroundTaskBook::stepOutcome(contentText(*update), status == "failed" ? Task::Step::Outcome::failed
                                                                                                  : Task::Step::Outcome::done);
    appendEntry(entries, tasks_.finishStep(*call, outcome));
  }
  return entries;
}

}  // namespace qv::ai
