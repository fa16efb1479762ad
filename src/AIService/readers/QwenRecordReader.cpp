// Qwen record lines: prompts with images, replies, calls held until their results, questions and
// background shell commands.
#include "AIService/readers/QwenRecordReader.h"

#include <nlohmann/json.hpp>

#include <system_error>

#include "AIService/readers/ClaudeRecordReader.h"
#include "AIService/readers/RecordText.h"
#include "AIService/records/RecordFile.h"
#include "core/Text.h"

namespace qv::ai {

using nlohmann::json;
namespace Entry = domain::TranscriptEntryCase;
using Task = domain::ToolBackgroundTask;
using namespace RecordJSON;
namespace fs = std::filesystem;

namespace {

bool isFileEditTool(const std::string& name) { return name == "edit" || name == "write_file" || name == "replace"; }

// The background process id an output names on a line "id: <id>".
std::optional<std::string> backgroundID(const std::string& output) {
  static const RecordPattern pattern(R"((?m)^id:\s*(\S+))");
  return pattern.firstCapture(output);
}

const json& partsOf(const json& line) {
  static const json none = json::array();
  const auto* message = object(line, "message");
  const auto* parts = message != nullptr ? array(*message, "parts") : nullptr;
  return isObjectArray(parts) ? *parts : none;
}

}  // namespace

std::optional<fs::path> QwenRecord::recordURL(const std::string& key, const ConversationProcess& process) const {
  if (!isPlainName(key)) return std::nullopt;
  std::error_code error;
  for (fs::directory_iterator entry(process.home() / ".qwen/projects", error), end; !error && entry != end;
       entry.increment(error)) {
    auto candidate = entry->path() / "chats" / (key + ".jsonl");
    std::error_code statError;
    if (fs::is_regular_file(candidate, statError)) return candidate;
  }
  return std::nullopt;
}

std::unique_ptr<ConversationRecordSource> QwenRecord::makeSource(const fs::path& url, const std::string&) const {
  return std::make_unique<RecordFile>(url);
}

std::string QwenRecordReader::argumentSummary(const json& arguments) {
  for (const char* key : {"command", "file_path", "path", "pattern", "query", "url"})
    if (auto value = text(arguments, key)) return text::trimSpaces(firstNonEmptyLine(*value));
  return {};
}

std::string QwenRecordReader::partsText(const json* parts) {
  if (parts == nullptr || !parts->is_array()) return {};
  return text::trimSpacesAndNewlines(joinedTexts(*parts, [](const json& part) {
    return isTrue(part, "thought") ? std::nullopt : text(part, "text");
  }));
}

std::string QwenRecordReader::responseText(const json* response) {
  if (response == nullptr) return {};
  std::optional<std::string> raw;
  if (response->is_string()) {
    raw = response->get<std::string>();
  } else if (response->is_object()) {
    raw = text(*response, "output");
    if (!raw) raw = text(*response, "error");
    if (!raw) raw = "";
  }
  return raw ? cleanedShellOutput(*raw) : std::string();
}

std::string QwenRecordReader::answerText(const json* display) {
  const auto* answers = display != nullptr ? array(*display, "answers") : nullptr;
  if (!isObjectArray(answers)) return {};
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& answer : *answers) {
    auto value = text(answer, "answer");
    if (value && !value->empty()) pairs.emplace_back(text(answer, "question").value_or(""), *value);
  }
  if (pairs.empty()) return {};
  if (pairs.size() == 1) return pairs.front().second;
  std::string joined;
  for (const auto& [question, answer] : pairs) joined += (joined.empty() ? "" : "\n") + question + ": " + answer;
  return joined;
}

std::vector<domain::TranscriptEntry> QwenRecordReader::read(const std::vector<std::string>& lines) {
  std::vector<domain::TranscriptEntry> entries;
  for (const auto& raw : lines) {
    auto line = decodedLine(raw);
    if (!line) continue;
    const auto type = text(*line, "type");
    if (type != "user" && type != "assistant" && type != "tool_result") continue;
    const auto uuid = text(*line, "uuid").value_or(Uuid::random().text());
    const auto at = parseRecordDate(text(*line, "timestamp"));
    const auto& parts = partsOf(*line);
    std::vector<domain::TranscriptEntry> produced;
    if (type == "user") {
      produced = userLine(parts, uuid, at);
    } else {
      produced = type == "assistant" ? assistantLine(parts, uuid, at) : toolResults(*line, parts, uuid, at);
      turn_.note(produced);
    }
    std::ranges::move(produced, std::back_inserter(entries));
  }
  return entries;
}

std::vector<domain::TranscriptEntry> QwenRecordReader::userLine(const json& parts, const std::string& uuid, qv::Timestamp at) {
  auto said = partsText(&parts);
  if (said.starts_with("<task-notification>")) {
    if (auto entry = tasks_.finish(std::string_view(said))) return {std::move(*entry)};
    return {};
  }
  std::vector<RecordImage> found;
  for (const auto& part : parts)
    if (auto image = RecordImageFrom::inlineData(part)) found.push_back(std::move(*image));
  if (said.empty() && found.empty()) return {};
  if (isInjectedContext(said)) return {};
  const auto id = recordEntryID(uuid, 0);
  if (!found.empty()) keepImages(images_, id, std::move(found));
  std::vector<domain::TranscriptEntry> entries;
  if (turn_.prompt && !turn_.isAnswered && !turn_.isStopped && !turn_.isCommand) {
    domain::TranscriptEntry notice = Entry::notice{derivedEntryID(turn_.prompt->id), domain::ProductNoticeCase::stoppedByUser{},
                                                   turn_.prompt->at + std::chrono::milliseconds(1)};
    turn_.note({notice});
    entries.push_back(std::move(notice));
  }
  domain::TranscriptEntry message = Entry::userMessage{id, said, false, at};
  turn_.note({message});
  entries.push_back(std::move(message));
  return entries;
}

std::vector<domain::TranscriptEntry> QwenRecordReader::assistantLine(const json& parts, const std::string& uuid,
                                                                     qv::Timestamp at) {
  std::vector<domain::TranscriptEntry> entries;
  if (auto said = partsText(&parts); !said.empty()) entries.emplace_back(Entry::assistantMessage{recordEntryID(uuid, 0), said, false, at});
  std::int64_t position = -1;
  for (const auto& part : parts) {
    ++position;
    const auto* call = object(part, "functionCall");
    if (call == nullptr) continue;
    const auto id = text(*call, "id").value_or(uuid + "#" + std::to_string(position));
    const auto entryID = recordEntryID(id, position + 1);
    const auto name = text(*call, "name").value_or("");
    const auto* argumentsObject = object(*call, "args");
    const auto& arguments = argumentsObject != nullptr ? *argumentsObject : json::object();
    if (name == "ask_user_question") {
      if (auto questions = ClaudeRecordReader::questionForm(arguments); !questions.empty()) {
        domain::ToolQuestionForm form{std::move(questions)};
        asked_[id] = Asked{entryID, form, at};
        entries.emplace_back(Entry::question{entryID, std::move(form), false, at});
        continue;
      }
    }
    auto summary = argumentSummary(arguments);
    if (name == "run_shell_command" && isTrue(arguments, "is_background")) {
      Task task(Task::Kind::command, text(arguments, "command").value_or(summary), std::nullopt, Task::State::running, {},
                std::nullopt);
      if (auto entry = tasks_.open(id, std::move(task), entryID, at)) entries.push_back(std::move(*entry));
    } else if (isFileEditTool(name)) {
      deferred_[id] = Deferred{entryID, name, summary, at};
    } else {
      entries.emplace_back(Entry::toolCall{entryID, name, summary, at});
    }
  }
  return entries;
}

std::vector<domain::TranscriptEntry> QwenRecordReader::toolResults(const json& line, const json& parts,
                                                                   const std::string& uuid, qv::Timestamp at) {
  const auto* result = object(line, "toolCallResult");
  const bool succeeded = result != nullptr && text(*result, "status") == "success";
  const auto* display = result != nullptr ? object(*result, "resultDisplay") : nullptr;
  std::vector<domain::TranscriptEntry> entries;
  std::int64_t position = -1;
  for (const auto& part : parts) {
    ++position;
    const auto* response = object(part, "functionResponse");
    if (response == nullptr) continue;
    const auto call = text(*response, "id").value_or(uuid);
    const auto outputID = recordEntryID(call, position + 100);
    const auto* body = member(*response, "response");
    if (tasks_.isOpen(call)) {
      auto output = responseText(body);
      if (auto process = backgroundID(output))
        if (auto entry = tasks_.alias(*process, call)) entries.push_back(std::move(*entry));
      if (!succeeded && result != nullptr)
        if (auto entry = tasks_.finish(call, Task::State::failed, output)) entries.push_back(std::move(*entry));
      continue;
    }
    if (auto asked = asked_.extract(call); !asked.empty()) {
      const auto& pending = asked.mapped();
      entries.emplace_back(Entry::question{pending.id, pending.form, true, pending.at});
      auto answer = succeeded ? answerText(display) : std::string();
      if (!answer.empty()) entries.emplace_back(Entry::userMessage{outputID, answer, false, at});
      else entries.emplace_back(Entry::notice{outputID, domain::ProductNoticeCase::questionCancelled{}, at});
      continue;
    }
    if (auto held = deferred_.extract(call); !held.empty()) {
      const auto& pending = held.mapped();
      std::optional<domain::FileChange> change;
      if (succeeded && display != nullptr)
        if (auto diff = text(*display, "fileDiff")) {
          auto path = text(*display, "filePath").value_or(pending.summary);
          auto original = text(*display, "originalContent");
          const bool isNew = isTrue(*display, "isNewFile") || (pending.name == "write_file" && (!original || original->empty()));
          change = fileChangeFromUnifiedDiff(*diff, path, isNew);
        }
      if (change) {
        entries.emplace_back(Entry::fileChange{pending.id, std::move(*change), at});
        continue;
      }
      entries.emplace_back(Entry::toolCall{pending.id, pending.name, pending.summary, pending.at});
    }
    if (auto output = responseText(body); !output.empty()) entries.emplace_back(Entry::toolOutput{outputID, output, false, at});
  }
  return entries;
}

}  // namespace qv::ai
