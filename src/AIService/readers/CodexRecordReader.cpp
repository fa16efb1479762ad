// Codex rollout lines: messages, turn ends and aborts, calls and outputs, patches, questions and agents.
#include "AIService/readers/CodexRecordReader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>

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
constexpr std::array<const char*, 3> failureKeys = {"errored", "failed", "error"};

bool isCall(const std::optional<std::string>& type) { return type == "function_call" || type == "custom_tool_call"; }
bool isOutput(const std::optional<std::string>& type) {
  return type == "function_call_output" || type == "custom_tool_call_output";
}

std::optional<std::string> callID(const json& payload) {
  if (auto id = text(payload, "call_id")) return id;
  return text(payload, "id");
}

std::optional<std::string> rawOutput(const json* output) {
  if (output == nullptr) return std::nullopt;
  if (output->is_string()) return output->get<std::string>();
  return text(*output, "output");
}


// The exit code after "Process exited with code ", minus sign allowed; none when absent or out of range.
std::optional<std::int64_t> exitCode(std::string_view raw) {
  constexpr std::string_view phrase = "Process exited with code ";
  auto at = raw.find(phrase);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = raw.substr(at + phrase.size());
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (error != std::errc() || end == rest.data()) return std::nullopt;
  return value;
}

}  // namespace

std::string CodexRecordReader::argumentSummary(const json* arguments) {
  if (arguments == nullptr || !arguments->is_string()) return {};
  auto object = jsonObject(std::string_view(arguments->get_ref<const std::string&>()));
  if (!object) return {};
  for (const char* key : {"cmd", "command", "path", "file_path", "query", "pattern"}) {
    const auto* value = member(*object, key);
    if (value == nullptr) continue;
    if (value->is_string()) return text::trimSpaces(firstNonEmptyLine(value->get_ref<const std::string&>()));
    if (value->is_array() && std::ranges::all_of(*value, [](const json& piece) { return piece.is_string(); })) {
      std::string joined;
      for (const auto& piece : *value) joined += (joined.empty() && &piece == &value->front() ? "" : " ") + piece.get<std::string>();
      return joined;
    }
  }
  return {};
}

std::string CodexRecordReader::outputText(const json* output) {
  auto raw = rawOutput(output);
  if (!raw) return {};
  std::string header;
  constexpr std::string_view phrase = "Process exited with code ";
  if (auto at = raw->find(phrase); at != std::string::npos) {
    std::string digits;
    for (auto c = raw->begin() + static_cast<std::ptrdiff_t>(at + phrase.size()); c != raw->end() && *c >= '0' && *c <= '9'; ++c)
      digits += *c;
    if (!digits.empty() && digits != "0") header = "Exit code " + digits;
  }
  std::string_view body = *raw;
  if (auto at = body.find("Output:\n"); at != std::string_view::npos) body = body.substr(at + 8);
  auto trimmed = text::trimSpacesAndNewlines(body);
  if (header.empty()) return trimmed;
  return trimmed.empty() ? header : header + "\n" + trimmed;
}

std::string CodexRecordReader::strippingImageMarkers(const std::string& input) {
  if (input.find("<image") == std::string::npos && input.find("[Image #") == std::string::npos) return input;
  static const RecordPattern opening(R"(<image\b[^>]*>)"), closing(R"(</image>)"), placeholder(R"(\[Image #\d+\])");
  auto stripped = placeholder.removingAll(closing.removingAll(opening.removingAll(input)));
  std::string joined;
  for (auto piece : nonEmptyPieces(stripped)) {
    auto line = text::trimSpaces(piece);
    if (line.empty()) continue;
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  return joined;
}

std::vector<domain::TranscriptEntry> CodexRecordReader::read(const std::vector<std::string>& lines) {
  std::vector<domain::TranscriptEntry> entries;
  forEachOwnedLine(lines, owner_, [&](const json& line, const std::optional<std::string>& owner) {
    const auto at = parseRecordDate(text(line, "timestamp"));
    if (owner) {
      std::ranges::move(readOwnedLine(line, *owner, at), std::back_inserter(entries));
      return;
    }
    auto produced = lineEntries(line, at);
    turn_.note(produced);
    std::ranges::move(produced, std::back_inserter(entries));
  });
  return entries;
}

std::vector<domain::TranscriptEntry> CodexRecordReader::lineEntries(const json& line, qv::Timestamp at) {
  const auto* payload = object(line, "payload");
  if (payload == nullptr) return {};
  const auto type = text(line, "type");
  const auto kind = text(*payload, "type");
  if (type == "event_msg") {
    if (kind == "task_complete") {
      turnEnded_ = true;
    } else if (kind == "item_completed") {
      if (const auto* item = object(*payload, "item")) return fileChanges(*item, at);
    } else if (kind == "turn_aborted") {
      if (text(*payload, "reason").value_or("interrupted") != "interrupted") return {};
      auto turnID = text(*payload, "turn_id").value_or(std::to_string(qv::microsecondsSince1970(at)));
      if (auto notice = turn_.stop(at, recordEntryID(turnID, abortPart))) return {std::move(*notice)};
    }
    return {};
  }
  if (type == "response_item") return readResponseItem(*payload, at);
  return {};
}

std::vector<domain::TranscriptEntry> CodexRecordReader::readResponseItem(const json& payload, qv::Timestamp at) {
  const auto kind = text(payload, "type");
  if (kind == "message") return readMessage(payload, at);
  if (isCall(kind)) return readCall(payload, at);
  if (isOutput(kind)) return readOutput(payload, at);
  return {};
}

std::vector<domain::TranscriptEntry> CodexRecordReader::readMessage(const json& payload, qv::Timestamp at) {
  const auto role = text(payload, "role");
  if (role != "user" && role != "assistant") return {};
  const auto* content = member(payload, "content");
  auto said = text::trimSpacesAndNewlines(recordText(content));
  const bool user = role == "user";
  if (user && said.starts_with("<subagent_notification>")) return finishSubagent(said);
  std::vector<RecordImage> found;
  if (user) {
    said = strippingImageMarkers(said);
    if (content != nullptr && content->is_array())
      for (const auto& part : *content)
        if (text(part, "type") == "input_image")
          if (auto url = text(part, "image_url"))
            if (auto image = RecordImageFrom::dataURL(*url)) found.push_back(std::move(*image));
  }
  if (said.empty() && found.empty()) return {};
  if (isInjectedContext(said)) return {};
  const auto id = recordEntryID(text(payload, "id").value_or(said), 0);
  if (!found.empty()) keepImages(images_, id, std::move(found));
  if (user) return {Entry::userMessage{id, said, false, at}};
  return {Entry::assistantMessage{id, said, false, at}};
}

std::vector<domain::TranscriptEntry> CodexRecordReader::readCall(const json& payload, qv::Timestamp at) {
  auto call = callID(payload);
  if (!call) return {};
  auto name = text(payload, "name").value_or("");
  const auto* arguments = member(payload, "arguments");
  auto summary = argumentSummary(arguments);
  calls_[*call] = name;
  if (name == "request_user_input")
    if (auto question = askedQuestion(payload, *call, at)) return {std::move(*question)};
  if (name == "spawn_agent") {
    auto message = text(jsonObject(arguments), "message").value_or(summary);
    auto pieces = nonEmptyPieces(message);
    std::string title = pieces.empty() ? message : std::string(pieces.front());
    Task task(Task::Kind::agent, title, std::nullopt, Task::State::running, {}, std::nullopt);
    if (auto entry = tasks_.open(*call, std::move(task), recordEntryID(*call, 0), at)) return {std::move(*entry)};
    return {};
  }
  if (name == "apply_patch" || summary.starts_with("apply_patch")) {
    patches_[*call] = HeldPatch{name, name == "apply_patch" ? "apply_patch" : summary, at};
    return {};
  }
  return {Entry::toolCall{recordEntryID(*call, 0), name, summary, at}};
}

std::vector<domain::TranscriptEntry> CodexRecordReader::readOutput(const json& payload, qv::Timestamp at) {
  auto call = callID(payload);
  if (!call) return {};
  calls_.erase(*call);
  const auto* output = member(payload, "output");
  if (tasks_.isOpen(*call)) {
    auto agent = text(jsonObject(output), "agent_id");
    if (!agent) return {};
    if (auto entry = tasks_.alias(*agent, *call)) return {std::move(*entry)};
    return {};
  }
  if (auto asked = asked_.extract(*call); !asked.empty()) return answers(asked.mapped(), output, *call, at);
  auto held = patches_.extract(*call);
  if (shown_.contains(*call)) return {};
  std::vector<domain::TranscriptEntry> entries;
  if (!held.empty()) {
    const auto& patch = held.mapped();
    entries.emplace_back(Entry::toolCall{recordEntryID(*call, 0), patch.name, patch.summary, patch.at});
  }
  if (auto shown = outputText(output); !shown.empty())
    entries.emplace_back(Entry::toolOutput{recordEntryID(*call, 1), shown, false, at});
  return entries;
}

std::optional<domain::TranscriptEntry> CodexRecordReader::askedQuestion(const json& payload, const std::string& call,
                                                                        qv::Timestamp at) {
  const auto* arguments = member(payload, "arguments");
  if (arguments == nullptr || !arguments->is_string()) return std::nullopt;
  auto object = jsonObject(std::string_view(arguments->get_ref<const std::string&>()));
  if (!object) return std::nullopt;
  auto questions = ClaudeRecordReader::questionForm(*object);
  if (questions.empty()) return std::nullopt;
  AskedQuestion asked{recordEntryID(call, 0), domain::ToolQuestionForm{std::move(questions)}, {}, at};
  if (const auto* list = array(*object, "questions"); isObjectArray(list))
    for (const auto& element : *list)
      asked.ids.emplace_back(text(element, "id").value_or(""), text(element, "question").value_or(""));
  asked_[call] = asked;
  return Entry::question{asked.id, asked.form, false, at};
}

std::vector<domain::TranscriptEntry> CodexRecordReader::answers(const AskedQuestion& asked, const json* output,
                                                                const std::string& call, qv::Timestamp at) {
  std::vector<domain::TranscriptEntry> entries{Entry::question{asked.id, asked.form, true, asked.at}};
  std::vector<std::pair<std::string, std::string>> pairs;
  if (auto parsed = jsonObject(std::string_view(outputText(output))))
    if (const auto* byID = object(*parsed, "answers"))
      for (const auto& [id, value] : byID->items()) {
        const auto* list = array(value, "answers");
        if (list == nullptr || !std::ranges::all_of(*list, [](const json& piece) { return piece.is_string(); })) continue;
        std::string joined;
        for (const auto& piece : *list) {
          if (&piece != &list->front()) joined += ", ";
          joined += piece.get<std::string>();
        }
        if (joined.empty()) continue;
        auto known = std::ranges::find_if(asked.ids, [&](const auto& pair) { return pair.first == id; });
        pairs.emplace_back(known != asked.ids.end() ? known->second : id, joined);
      }
  const auto position = [&](const std::string& question) {
    auto found = std::ranges::find_if(asked.ids, [&](const auto& pair) { return pair.second == question; });
    return std::distance(asked.ids.begin(), found);
  };
  std::ranges::stable_sort(pairs, {}, [&](const auto& pair) { return position(pair.first); });
  const auto id = recordEntryID(call, 1);
  if (pairs.empty()) {
    entries.emplace_back(Entry::notice{id, domain::ProductNoticeCase::questionCancelled{}, at});
  } else if (pairs.size() == 1) {
    entries.emplace_back(Entry::toolOutput{id, pairs.front().second, false, at});
  } else {
    std::string joined;
    for (const auto& [question, answer] : pairs) joined += (joined.empty() ? "" : "\n") + question + ": " + answer;
    entries.emplace_back(Entry::toolOutput{id, joined, false, at});
  }
  return entries;
}

std::vector<domain::TranscriptEntry> CodexRecordReader::fileChanges(const json& item, qv::Timestamp at) {
  auto id = text(item, "id");
  const auto* changes = object(item, "changes");
  if (text(item, "type") != "FileChange" || text(item, "status") != "completed" || !id || changes == nullptr) return {};
  if (!std::ranges::all_of(*changes, [](const json& change) { return change.is_object(); })) return {};
  std::vector<domain::TranscriptEntry> entries;
  std::int64_t number = 0;
  for (const auto& [path, change] : changes->items()) {
    const auto part = 10 + number++;
    std::optional<domain::FileChange> made;
    const auto kind = text(change, "type");
    if (auto content = text(change, "content"); kind == "add" && content) made = domain::FileChange::created(path, *content);
    else if (auto diff = text(change, "unified_diff"); kind == "update" && diff) made = fileChangeFromUnifiedDiff(*diff, path, false);
    if (made) entries.emplace_back(Entry::fileChange{recordEntryID(*id, part), std::move(*made), at});
  }
  if (!entries.empty()) shown_.insert(*id);
  return entries;
}

std::vector<domain::TranscriptEntry> CodexRecordReader::finishSubagent(const std::string& notification) {
  const auto first = notification.find('{');
  const auto last = notification.rfind('}');
  if (first == std::string::npos || last == std::string::npos || last < first) return {};
  auto parsed = jsonObject(std::string_view(notification).substr(first, last - first + 1)).value_or(json::object());
  auto agent = text(parsed, "agent_path");
  if (!agent) agent = text(parsed, "agent_id");
  if (!agent) return {};
  const auto* statusObject = object(parsed, "status");
  const auto& status = statusObject != nullptr ? *statusObject : json::object();
  auto state = Task::State::stopped;
  std::optional<std::string> result;
  if (status.contains("completed")) {
    state = Task::State::finished;
    result = text(status, "completed");
  } else if (auto failure = std::ranges::find_if(failureKeys, [&](const char* key) { return status.contains(key); });
             failure != failureKeys.end()) {
    state = Task::State::failed;
    result = text(status, *failure);
  } else if (!status.empty() && status.begin()->is_string()) {
    result = status.begin()->get<std::string>();
  }
  if (auto entry = tasks_.finish(*agent, state, result)) return {std::move(*entry)};
  return {};
}

std::vector<domain::TranscriptEntry> CodexRecordReader::readOwnedLine(const json& line, const std::string& owner,
                                                                      qv::Timestamp at) {
  const auto* payload = object(line, "payload");
  if (text(line, "type") != "response_item" || payload == nullptr) return {};
  auto call = text(*payload, "call_id");
  if (!call) return {};
  const auto kind = text(*payload, "type");
  std::optional<domain::TranscriptEntry> entry;
  if (isCall(kind)) {
    auto step = argumentSummary(member(*payload, "arguments"));
    if (step.empty()) step = text(*payload, "name").value_or("");
    entry = tasks_.addStep(owner, *call, step, at);
  } else if (isOutput(kind)) {
    const auto* output = member(*payload, "output");
    auto shown = outputText(output);
    auto code = exitCode(rawOutput(output).value_or(""));
    auto otherwise = code && *code != 0 ? Task::Step::Outcome::failed : Task::Step::Outcome::done;
    entry = tasks_.finishStep(*call, BackgroundTaskBook::stepOutcome(shown, otherwise));
  }
  if (entry) return {std::move(*entry)};
  return {};
}

}  // namespace qv::ai
