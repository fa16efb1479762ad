// Antigravity step lines: prompts with their images, the planner's text and calls, results matched to the
// oldest waiting call, file changes, questions and answers, and subagents as background tasks.
#include "AIService/readers/AgyRecordReader.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <cmath>

#include "AIService/readers/ClaudeRecordReader.h"
#include "AIService/readers/QwenRecordReader.h"
#include "AIService/readers/RecordText.h"
#include "core/Text.h"

namespace qv::ai {

using nlohmann::json;
namespace Entry = domain::TranscriptEntryCase;
using Task = domain::ToolBackgroundTask;
using namespace RecordJSON;

namespace {

constexpr const char* descriptorType = "quorvantel_agy_subagent";

enum StepType : std::int64_t { userInput = 14, plannerResponse = 15, systemMessage = 101, toolResult = 132 };
enum Status : std::int64_t { done = 3, failed = 4, cancelled = 7 };

bool isResultStatus(std::int64_t status) { return status == done || status == failed || status == cancelled; }
bool isFileWrite(const std::string& name) { return name == "edit_file" || name == "write_file"; }

// A JSON number as a whole number; none for anything else.
std::optional<std::int64_t> wholeNumber(const json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  if (value->is_number_integer()) return value->get<std::int64_t>();
  const double number = value->get<double>();
  if (!std::isfinite(number) || std::abs(number) > 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(number);
}

qv::Timestamp stepDate(const json& line) {
  const auto* at = member(line, "at");
  if (at != nullptr && at->is_number())
    if (auto date = qv::fromSecondsSince1970(at->get<double>())) return *date;
  return qv::timestampFromMicroseconds(0);
}

// A number written after `phrase`, made of the characters in `allowed`; none when absent or no number.
std::optional<std::int64_t> numberAfter(std::string_view text, std::string_view phrase, std::string_view allowed) {
  const auto at = text.find(phrase);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = text.substr(at + phrase.size());
  rest = rest.substr(0, std::min(rest.size(), rest.find_first_not_of(allowed)));
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (rest.empty() || error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return value;
}

std::string replacingCRLF(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at)
    if (!(text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) out += text[at];
  return out;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

bool isDigits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The "output" of a finished "run_command": "Exit code N" and the command's output; none without the code
// line.
std::optional<std::string> commandResult(std::string_view output) {
  if (output.find("Command exited with code ") == std::string_view::npos) return std::nullopt;
  const auto code = numberAfter(output, "Command exited with code ", "0123456789-");
  constexpr std::string_view bodyMark = "Command output:\n";
  const auto at = output.find(bodyMark);
  const auto body = at == std::string_view::npos ? std::string()
                                                 : text::trimSpacesAndNewlines(replacingCRLF(output.substr(at + bodyMark.size())));
  if (!code) return body;
  return "Exit code " + std::to_string(*code) + (body.empty() ? "" : "\n" + body);
}

AgyRecordReader::Arguments textArguments(const json& object) {
  AgyRecordReader::Arguments arguments;
  for (const auto& [name, value] : object.items())
    if (value.is_string()) arguments[name] = value.get<std::string>();
  return arguments;
}

std::optional<std::string> argument(const AgyRecordReader::Arguments& arguments, const char* name) {
  auto found = arguments.find(name);
  return found == arguments.end() ? std::nullopt : std::optional(found->second);
}

}  // namespace

std::string AgyRecordReader::argumentSummary(const Arguments& arguments) {
  for (const char* key : {"CommandLine", "Path", "AbsolutePath", "DirectoryPath", "Query", "Url"})
    if (auto value = argument(arguments, key); value && !value->empty()) return *value;
  return QwenRecordReader::argumentSummary(json(arguments));
}

std::string AgyRecordReader::outputText(const json& line, const std::string& name) {
  if (auto error = text(line, "error"); error && !error->empty()) return *error;
  if (auto command = text(line, "commandOutput")) {
    auto output = text::trimSpacesAndNewlines(replacingCRLF(*command));
    const auto* code = member(line, "exitCode");
    if (code == nullptr || !code->is_number()) return output;
    return "Exit code " + code->dump() + (output.empty() ? "" : "\n" + output);
  }
  const auto output = text(line, "output").value_or("");
  if (name == "run_command")
    if (auto result = commandResult(output)) return *result;
  std::string kept;
  bool first = true;
  for (auto piece : splitLines(output)) {
    if (piece.starts_with("Created At: ") || piece.starts_with("Completed At: ")) continue;
    if (name == "read_file") {
      if (piece.starts_with("Showing lines ")) continue;
      if (auto colon = piece.find(": "); colon != std::string_view::npos && isDigits(piece.substr(0, colon)))
        piece.remove_prefix(colon + 2);
    }
    if (!first) kept += '\n';
    kept += piece;
    first = false;
  }
  return text::trimSpacesAndNewlines(kept);
}

std::string AgyRecordReader::answerText(const std::string& output, const domain::ToolQuestionForm& form) {
  std::vector<std::pair<std::int64_t, std::string>> answers;
  for (auto piece : splitLines(output)) {
    const auto colon = piece.find(": ");
    if (!piece.starts_with('A') || colon == std::string_view::npos) continue;
    const auto number = piece.substr(1, colon - 1);
    std::int64_t index = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), index);
    if (number.empty() || error != std::errc() || end != number.data() + number.size()) continue;
    auto answer = text::trimSpacesAndNewlines(piece.substr(colon + 2));
    if (answer.empty() || answer == "User Skipped") continue;
    answers.emplace_back(index, std::move(answer));
  }
  if (answers.empty()) return {};
  if (answers.size() == 1 && form.questions.size() == 1) return answers.front().second;
  std::string joined;
  for (const auto& [index, answer] : answers) {
    if (!joined.empty()) joined += '\n';
    const bool known = index >= 1 && static_cast<std::size_t>(index) <= form.questions.size();
    joined += (known ? form.questions[static_cast<std::size_t>(index - 1)].text : "A" + std::to_string(index)) + ": " + answer;
  }
  return joined;
}

std::optional<domain::FileChange> AgyRecordReader::fileChange(const std::string& name, const Arguments& arguments,
                                                              const std::string& output) {
  auto path = argument(arguments, "Path");
  if (!path || path->empty()) return std::nullopt;
  if (name == "write_file") return domain::FileChange::created(*path, argument(arguments, "Content").value_or(""));
  if (name != "edit_file") return std::nullopt;
  const auto start = numberAfter(output, "starting at line ", "0123456789").value_or(1);
  auto hunk = replacementHunk(argument(arguments, "Target").value_or(""), start,
                              argument(arguments, "Replacement").value_or(""), start);
  if (!hunk) return std::nullopt;
  return domain::FileChange{*path, domain::FileChange::Operation::edited, {std::move(*hunk)}, false};
}

domain::ToolQuestionForm AgyRecordReader::questionForm(const json& arguments) {
  json rewritten = json::array();
  if (const auto* questions = array(arguments, "questions"); isObjectArray(questions))
    for (const auto& question : *questions) {
      json options = json::array();
      if (const auto* listed = array(question, "options");
          listed != nullptr && std::ranges::all_of(*listed, [](const json& option) { return option.is_string(); }))
        for (const auto& option : *listed) options.push_back({{"label", option}});
      const auto* multiple = member(question, "is_multi_select");
      rewritten.push_back({{"question", text(question, "question").value_or("")},
                           {"multiSelect", multiple != nullptr && multiple->is_boolean() && multiple->get<bool>()},
                           {"options", std::move(options)}});
    }
  return domain::ToolQuestionForm{ClaudeRecordReader::questionForm(json{{"questions", std::move(rewritten)}})};
}

std::vector<domain::TranscriptEntry> AgyRecordReader::read(const std::vector<std::string>& lines) {
  std::vector<domain::TranscriptEntry> entries;
  forEachOwnedLine(lines, owner_, [&](const json& line, const std::optional<std::string>& owner) {
    if (text(line, "type") == descriptorType) {
      appendEntry(entries, readDescriptor(line));
    } else if (owner) {
      std::ranges::move(readOwnedStep(line, *owner), std::back_inserter(entries));
    } else {
      auto produced = readStep(line);
      turn_.note(produced);
      std::ranges::move(produced, std::back_inserter(entries));
    }
  });
  return entries;
}

std::vector<domain::TranscriptEntry> AgyRecordReader::readStep(const json& line) {
  const auto idx = wholeNumber(member(line, "idx"));
  const auto type = wholeNumber(member(line, "type"));
  if (!idx || !type) return {};
  const auto status = wholeNumber(member(line, "status")).value_or(0);
  const auto key = text(line, "conversation").value_or("") + "#" + std::to_string(*idx);
  if (settled_.contains(key)) return {};
  const auto at = stepDate(line);
  switch (*type) {
    case userInput:
      settled_.insert(key);
      return readUserInput(line, key, at);
    case plannerResponse:
      if (status != done) return {};
      settled_.insert(key);
      return readPlannerResponse(line, key, at);
    case systemMessage: {
      settled_.insert(key);
      std::vector<domain::TranscriptEntry> entries;
      appendEntry(entries, readSystemMessage(line));
      return entries;
    }
    case toolResult:
      if (!isResultStatus(status)) return {};
      settled_.insert(key);
      return readToolResult(line, status, at);
    default:
      return {};
  }
}

std::vector<domain::TranscriptEntry> AgyRecordReader::readUserInput(const json& line, const std::string& key, qv::Timestamp at) {
  std::vector<domain::TranscriptEntry> entries;
  if (turn_.prompt && !turn_.isAnswered && !turn_.isStopped && !turn_.isCommand)
    entries.emplace_back(Entry::notice{derivedEntryID(turn_.prompt->id), domain::ProductNoticeCase::stoppedByUser{},
                                       turn_.prompt->at + std::chrono::milliseconds(1)});
  pending_.clear();
  const auto id = recordEntryID(key, 0);
  std::vector<RecordImage> found;
  if (const auto* images = array(line, "images"))
    for (const auto& image : *images) {
      auto mime = text(image, "mimeType");
      auto data = text(image, "data");
      if (!mime || !data) continue;
      if (auto bytes = lenientBase64(*data); bytes && !bytes->empty()) found.push_back(RecordImage{std::move(*bytes), mime, std::nullopt});
    }
  const bool hasImages = !found.empty();
  if (hasImages) keepImages(images_, id, std::move(found));
  auto said = text(line, "text").value_or("");
  if (!said.empty() || hasImages) entries.emplace_back(Entry::userMessage{id, std::move(said), false, at});
  return entries;
}

std::vector<domain::TranscriptEntry> AgyRecordReader::readPlannerResponse(const json& line, const std::string& key,
                                                                          qv::Timestamp at) {
  std::vector<domain::TranscriptEntry> entries;
  if (auto said = text::trimSpacesAndNewlines(text(line, "text").value_or("")); !said.empty())
    entries.emplace_back(Entry::assistantMessage{recordEntryID(key, 0), std::move(said), false, at});
  const auto* calls = array(line, "calls");
  if (!isObjectArray(calls) || calls->empty()) {
    turnEnded_ = true;
    return entries;
  }
  for (std::size_t position = 0; position < calls->size(); ++position) {
    const auto& made = (*calls)[position];
    auto callKey = text(made, "id").value_or("");
    if (callKey.empty()) callKey = key + "/" + std::to_string(position);
    if (!started_.insert(callKey).second) continue;
    const auto parsed = jsonObject(member(made, "args"));
    Call call{callKey, recordEntryID(callKey, 0), text(made, "name").value_or(""), textArguments(parsed), at, std::nullopt};
    if (call.name == "ask_question")
      if (auto form = questionForm(parsed); !form.questions.empty()) {
        call.form = form;
        entries.emplace_back(Entry::question{call.id, std::move(form), false, at});
        pending_.push_back(std::move(call));
        continue;
      }
    if (call.name == "invoke_subagent") {
      auto worker = text(parsed, "Role");
      if (!worker) worker = text(parsed, "TypeName");
      Task task(Task::Kind::agent, summaryLine(text(parsed, "Prompt").value_or("")), worker, Task::State::running, {},
                std::nullopt);
      appendEntry(entries, tasks_.open(callKey, std::move(task), call.id, at));
    } else if (!isFileWrite(call.name)) {
      entries.emplace_back(Entry::toolCall{call.id, call.name, argumentSummary(call.arguments), at});
    }
    pending_.push_back(std::move(call));
  }
  return entries;
}

std::optional<domain::TranscriptEntry> AgyRecordReader::stop(qv::Timestamp at, const domain::EntryID& resultID) {
  turnEnded_ = true;
  return turn_.stop(at, resultID);
}

std::vector<domain::TranscriptEntry> AgyRecordReader::readToolResult(const json& line, std::int64_t status, qv::Timestamp at) {
  if (pending_.empty()) return {};
  const auto call = std::move(pending_.front());
  pending_.erase(pending_.begin());
  const auto resultID = recordEntryID(call.key, 1);
  std::vector<domain::TranscriptEntry> entries;
  if (call.form) {
    entries.emplace_back(Entry::question{call.id, *call.form, true, call.at});
    auto answer = status == done ? answerText(text(line, "output").value_or(""), *call.form) : std::string();
    if (!answer.empty()) entries.emplace_back(Entry::userMessage{resultID, std::move(answer), false, at});
    else entries.emplace_back(Entry::notice{resultID, domain::ProductNoticeCase::questionCancelled{}, at});
    return entries;
  }
  if (call.name == "invoke_subagent") return readSubagentResult(call, line, status, at, resultID);
  if (status == done && isFileWrite(call.name))
    if (auto change = fileChange(call.name, call.arguments, text(line, "output").value_or("")))
      return {Entry::fileChange{call.id, std::move(*change), at}};
  if (isFileWrite(call.name)) entries.emplace_back(Entry::toolCall{call.id, call.name, argumentSummary(call.arguments), call.at});
  if (status == cancelled) {
    appendEntry(entries, stop(at, resultID));
    return entries;
  }
  if (auto output = outputText(line, call.name); !output.empty())
    entries.emplace_back(Entry::toolOutput{resultID, std::move(output), false, at});
  return entries;
}

std::vector<domain::TranscriptEntry> AgyRecordReader::readSubagentResult(const Call& call, const json& line,
                                                                         std::int64_t status, qv::Timestamp at,
                                                                         const domain::EntryID& resultID) {
  std::vector<domain::TranscriptEntry> entries;
  if (status == done) {
    static const RecordPattern conversationID(R"re("conversationId"\s*:\s*"([^"]+)")re");
    if (auto subagent = conversationID.firstCapture(outputText(line, call.name)))
      appendEntry(entries, tasks_.alias(*subagent, call.key));
  } else if (status == failed) {
    appendEntry(entries, tasks_.finish(call.key, Task::State::failed, outputText(line, call.name)));
  } else {
    appendEntry(entries, tasks_.finish(call.key, Task::State::stopped, std::nullopt));
    appendEntry(entries, stop(at, resultID));
  }
  return entries;
}

std::optional<domain::TranscriptEntry> AgyRecordReader::readSystemMessage(const json& line) {
  const auto* message = object(line, "message");
  if (message == nullptr) return std::nullopt;
  const auto content = text(*message, "content").value_or("");
  static const RecordPattern idle(R"(Subagent (\S+) has gone idle)");
  for (const auto& candidate : {text(*message, "about"), idle.firstCapture(content), text(*message, "sender")}) {
    if (!candidate || !tasks_.aliasTarget(*candidate)) continue;
    constexpr std::string_view responseMark = "most recent response:";
    const auto at = content.find(responseMark);
    const auto result = at == std::string::npos ? content : content.substr(at + responseMark.size());
    return tasks_.finish(*candidate, Task::State::finished, result);
  }
  return std::nullopt;
}

std::optional<domain::TranscriptEntry> AgyRecordReader::readDescriptor(const json& line) {
  auto id = text(line, "id");
  if (!id || !tasks_.aliasTarget(*id)) return std::nullopt;
  auto role = text(line, "role");
  if (role && role->empty()) role.reset();
  auto renamed = tasks_.rename(*id, std::nullopt, role);
  const auto state = text::upper(text(line, "state").value_or(""));
  const auto holds = [&](std::initializer_list<std::string_view> words) {
    return std::ranges::any_of(words, [&](std::string_view word) { return state.find(word) != std::string::npos; });
  };
  std::optional<Task::State> changed;
  if (holds({"FAIL", "ERROR"})) changed = Task::State::failed;
  else if (holds({"CANCEL", "KILL", "STOP", "ABORT"})) changed = Task::State::stopped;
  else if (holds({"DONE", "COMPLET", "FINISH", "SUCCE"})) changed = Task::State::finished;
  if (!changed) return renamed;
  auto finished = tasks_.finish(*id, *changed, std::nullopt);
  return finished ? finished : renamed;
}

std::vector<domain::TranscriptEntry> AgyRecordReader::readOwnedStep(const json& line, const std::string& owner) {
  const auto idx = wholeNumber(member(line, "idx"));
  const auto type = wholeNumber(member(line, "type"));
  if (!idx || !type) return {};
  const auto status = wholeNumber(member(line, "status")).value_or(0);
  const auto key = owner + "#" + std::to_string(*idx);
  if (settled_.contains(key)) return {};
  const auto at = stepDate(line);
  std::vector<domain::TranscriptEntry> entries;
  if (*type == plannerResponse && status == done) {
    settled_.insert(key);
    const auto* calls = array(line, "calls");
    if (!isObjectArray(calls)) return entries;
    auto& waiting = subagentCalls_[owner];
    for (const auto& made : *calls) {
      auto id = text(made, "id").value_or("");
      if (id.empty() || std::ranges::find(waiting, id) != waiting.end()) continue;
      waiting.push_back(id);
      auto step = argumentSummary(textArguments(jsonObject(member(made, "args"))));
      if (step.empty()) step = text(made, "name").value_or("");
      appendEntry(entries, tasks_.addStep(owner, id, std::move(step), at));
    }
  } else if (*type == toolResult && isResultStatus(status)) {
    settled_.insert(key);
    auto waiting = subagentCalls_.find(owner);
    if (waiting == subagentCalls_.end() || waiting->second.empty()) return entries;
    const auto call = waiting->second.front();
    waiting->second.erase(waiting->second.begin());
    auto outcome = Task::Step::Outcome::done;
    if (status == cancelled) outcome = Task::Step::Outcome::rejected;
    else if (status == failed) outcome = Task::Step::Outcome::failed;
    else if (auto code = member(line, "exitCode"); code != nullptr && code->is_number() && code->get<double>() != 0)
      outcome = Task::Step::Outcome::failed;
    appendEntry(entries, tasks_.finishStep(call, outcome));
  }
  return entries;
}

}  // namespace qv::ai
