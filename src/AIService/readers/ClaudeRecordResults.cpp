// Claude tool results, answers, background results and file changes, and the prompt and input readers.
#include <nlohmann/json.hpp>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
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

std::string fromUnicode(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

const icu::RegexPattern& compiled(const char* expression) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where;
  auto* pattern = icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(expression), 0, where, status);
  if (U_FAILURE(status) || pattern == nullptr) std::abort();
  return *pattern;
}

}  // namespace

std::string ClaudeRecordReader::plainPrompt(const std::string& text) {
  const auto cutBlankRuns = [](std::string out) {
    for (auto at = out.find("\n\n\n"); at != std::string::npos; at = out.find("\n\n\n")) out.erase(at, 1);
    return text::trimSpacesAndNewlines(out);
  };
  // Without either element's opening neither pass can match, and well-formed text comes back from them
  // as it went in.
  if (text.find("<pasted_content") == std::string::npos && text.find("[Image #") == std::string::npos &&
      text::isValidUtf8(text))
    return cutBlankRuns(text);
  static const icu::RegexPattern& pasted = compiled(R"(<pasted_content[^>]*>([\s\S]*?)</pasted_content[^>]*>)");
  static const icu::RegexPattern& placeholder = compiled(R"(\[Image #\d+\])");
  UErrorCode status = U_ZERO_ERROR;
  const auto input = icu::UnicodeString::fromUTF8(text);
  std::unique_ptr<icu::RegexMatcher> matcher(pasted.matcher(input, status));
  if (U_FAILURE(status)) return text;
  icu::UnicodeString replaced;
  std::int32_t last = 0;
  while (matcher->find(status) && U_SUCCESS(status)) {
    const auto start = matcher->start(status);
    replaced.append(input, last, start - last);
    replaced.append(icu::UnicodeString::fromUTF8(text::trimSpacesAndNewlines(fromUnicode(matcher->group(1, status)))));
    last = matcher->end(status);
  }
  replaced.append(input, last, input.length() - last);
  std::unique_ptr<icu::RegexMatcher> images(placeholder.matcher(replaced, status));
  if (U_FAILURE(status)) return fromUnicode(replaced);
  return cutBlankRuns(fromUnicode(images->replaceAll(icu::UnicodeString(), status)));
}

namespace {

std::string answerValueText(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array()) {
    std::string joined;
    for (const auto& element : value) {
      if (!joined.empty()) joined += ", ";
      joined += element.is_string() ? element.get<std::string>() : element.dump();
    }
    return joined;
  }
  return value.dump();
}

}  // namespace

std::vector<domain::TranscriptEntry> ClaudeRecordReader::promptEntries(std::string_view raw, domain::EntryID id,
                                                                       qv::Timestamp at) {
  const auto t = text::trimSpacesAndNewlines(raw);
  if (t.empty()) return {};
  for (std::string_view skipped : {"<task-notification", "<local-command-caveat", "<system-reminder", "[Request interrupted by user"})
    if (t.starts_with(skipped)) return {};
  const auto joinPresent = [&](std::initializer_list<std::optional<std::string>> values, std::string_view separator) {
    std::string joined;
    for (const auto& value : values) {
      if (!value || value->empty()) continue;
      if (!joined.empty()) joined += separator;
      joined += *value;
    }
    return joined;
  };
  const auto decoded = [&](std::string_view name) -> std::optional<std::string> {
    auto content = tagContent(name, t);
    if (!content) return std::nullopt;
    return decodingEntities(*content);
  };
  if (t.starts_with("<command-name>")) {
    auto message = joinPresent({tagContent("command-name", t), tagContent("command-args", t)}, " ");
    if (message.empty()) return {};
    return {Entry::userMessage{id, message, false, at}};
  }
  if (t.starts_with("<bash-input>")) {
    auto command = decoded("bash-input").value_or("");
    if (command.empty()) return {};
    return {Entry::userMessage{id, "! " + command, false, at}};
  }
  if (t.starts_with("<bash-stdout>") || t.starts_with("<bash-stderr>")) {
    auto output = joinPresent({decoded("bash-stdout"), decoded("bash-stderr")}, "\n");
    if (output.empty()) return {};
    return {Entry::toolOutput{id, output, false, at}};
  }
  if (t.starts_with("<local-command-stdout>")) {
    auto output = tagContent("local-command-stdout", t).value_or("");
    if (output.empty()) return {};
    return {Entry::toolOutput{id, output, false, at}};
  }
  auto cleaned = plainPrompt(t);
  if (cleaned.empty()) return {};
  return {Entry::userMessage{id, std::move(cleaned), false, at}};
}

std::string ClaudeRecordReader::summary(const json& input) {
  if (const auto* questions = array(input, "questions"); isObjectArray(questions) && !questions->empty()) {
    if (auto first = text(questions->front(), "question")) {
      auto trimmed = text::trimSpacesAndNewlines(*first);
      if (!trimmed.empty()) return text::graphemePrefix(trimmed, 200);
    }
  }
  for (const char* key : {"command", "file_path", "notebook_path", "path", "pattern", "url", "query", "description"}) {
    auto value = text(input, key);
    if (!value) continue;
    auto line = text::trimSpaces(firstNonEmptyLine(*value));
    if (!line.empty()) return text::graphemePrefix(line, 200);
  }
  return {};
}

std::optional<Task> ClaudeRecordReader::backgroundTask(std::string_view name, const json& input) {
  if (name == "Agent" || name == "Task") {
    auto title = text(input, "description");
    if (!title || title->empty()) title = summary(input);
    return Task(Task::Kind::agent, *title, text(input, "subagent_type"), Task::State::running, {}, std::nullopt);
  }
  if (name == "Bash" && isTrue(input, "run_in_background")) {
    if (auto command = text(input, "command"))
      return Task(Task::Kind::command, *command, std::nullopt, Task::State::running, {}, std::nullopt);
  }
  return std::nullopt;
}

std::vector<ClaudeRecordReader::Question> ClaudeRecordReader::questionForm(const json& input) {
  std::vector<Question> found;
  const auto* questions = array(input, "questions");
  if (!isObjectArray(questions)) return found;
  for (const auto& object : *questions)
    if (auto asked = question(object)) found.push_back(std::move(*asked));
  return found;
}

std::optional<ClaudeRecordReader::Question> ClaudeRecordReader::question(const json& object) {
  auto questionText = text::trimSpacesAndNewlines(text(object, "question").value_or(""));
  if (questionText.empty()) return std::nullopt;
  Question asked{questionText, text::trimSpacesAndNewlines(text(object, "header").value_or("")), {}, false};
  if (const auto* options = array(object, "options"); isObjectArray(options))
    for (const auto& element : *options)
      if (auto choice = option(element)) asked.options.push_back(std::move(*choice));
  const auto* multiple = member(object, "multiSelect");
  if (multiple == nullptr) multiple = member(object, "multiple");
  asked.allowsMultiple = multiple != nullptr && multiple->is_boolean() && multiple->get<bool>();
  return asked;
}

std::optional<domain::ToolQuestionForm::Option> ClaudeRecordReader::option(const json& object) {
  auto title = text::trimSpacesAndNewlines(text(object, "label").value_or(""));
  if (title.empty()) return std::nullopt;
  std::optional<std::string> preview;
  if (auto value = text(object, "preview")) {
    auto start = value->find_first_not_of("\r\n");
    auto end = value->find_last_not_of("\r\n");
    if (start != std::string::npos) preview = value->substr(start, end - start + 1);
  }
  return domain::ToolQuestionForm::Option{title, text::trimSpacesAndNewlines(text(object, "description").value_or("")),
                                          preview};
}

std::string ClaudeRecordReader::answerText(const json* toolUseResult) {
  if (toolUseResult == nullptr) return {};
  const auto* answers = object(*toolUseResult, "answers");
  if (answers == nullptr) return {};
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [question, answer] : answers->items()) pairs.emplace_back(question, answerValueText(answer));
  std::ranges::sort(pairs);
  if (pairs.empty()) return {};
  if (pairs.size() == 1) return pairs.front().second;
  std::string joined;
  for (const auto& [question, answer] : pairs) {
    if (!joined.empty()) joined += '\n';
    joined += question + ": " + answer;
  }
  return joined;
}

std::string ClaudeRecordReader::resultText(const json* content, const json* toolUseResult) {
  std::string result;
  if (content != nullptr && content->is_string()) {
    result = content->get<std::string>();
  } else if (isObjectArray(content)) {
    for (const auto& block : *content) {
      if (text(block, "type") != "text") continue;
      auto piece = text(block, "text");
      if (!piece) continue;
      if (!result.empty()) result += '\n';
      result += *piece;
    }
  }
  if (text::isBlank(result) && toolUseResult != nullptr && toolUseResult->is_object()) {
    result.clear();
    for (const char* key : {"stdout", "stderr"}) {
      auto piece = text(*toolUseResult, key);
      if (!piece || piece->empty()) continue;
      if (!result.empty()) result += '\n';
      result += *piece;
    }
  }
  const auto start = result.find_first_not_of("\r\n");
  if (start == std::string::npos) return {};
  return result.substr(start, result.find_last_not_of("\r\n") - start + 1);
}

std::optional<domain::FileChange> ClaudeRecordReader::fileChange(const json* toolUseResult) {
  if (toolUseResult == nullptr || !toolUseResult->is_object()) return std::nullopt;
  auto path = text(*toolUseResult, "filePath");
  if (!path) return std::nullopt;
  const bool create = text(*toolUseResult, "type") == "create";
  const auto* patch = array(*toolUseResult, "structuredPatch");
  if (!isObjectArray(patch) || patch->empty()) {
    auto content = text(*toolUseResult, "content");
    if (create && content) return domain::FileChange::created(*path, *content);
    return std::nullopt;
  }
  domain::FileChange change{*path, create ? domain::FileChange::Operation::created : domain::FileChange::Operation::edited,
                            {}, false};
  for (const auto& element : *patch) change.hunks.push_back(hunk(element));
  return change;
}

domain::FileChange::Hunk ClaudeRecordReader::hunk(const json& element) {
  using Line = domain::FileChange::Line;
  domain::FileChange::Hunk result{integer(element, "oldStart").value_or(0), integer(element, "oldLines").value_or(0),
                                  integer(element, "newStart").value_or(0), integer(element, "newLines").value_or(0), {}};
  if (const auto* lines = array(element, "lines")) {
    for (const auto& value : *lines) {
      if (!value.is_string()) continue;
      const auto& line = value.get_ref<const std::string&>();
      if (line.empty()) result.lines.push_back({Line::Kind::context, ""});
      else if (line[0] == '-') result.lines.push_back({Line::Kind::removed, line.substr(1)});
      else if (line[0] == '+') result.lines.push_back({Line::Kind::added, line.substr(1)});
      else if (line[0] == ' ') result.lines.push_back({Line::Kind::context, line.substr(1)});
      else result.lines.push_back({Line::Kind::context, line});
    }
  }
  return result;
}

std::optional<std::string> ClaudeRecordReader::tagContent(std::string_view name, std::string_view in) {
  const auto opening = "<" + std::string(name) + ">";
  const auto start = in.find(opening);
  if (start == std::string_view::npos) return std::nullopt;
  const auto end = in.find("</" + std::string(name) + ">", start + opening.size());
  if (end == std::string_view::npos) return std::nullopt;
  return text::trimSpacesAndNewlines(in.substr(start + opening.size(), end - start - opening.size()));
}

std::string ClaudeRecordReader::decodingEntities(std::string_view input) {
  std::string out(input);
  if (out.find('&') == std::string::npos) return out;
  const auto replaceAll = [&](std::string_view from, std::string_view to) {
    for (auto at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size()))
      out.replace(at, from.size(), to);
  };
  replaceAll("&lt;", "<");
  replaceAll("&gt;", ">");
  replaceAll("&quot;", "\"");
  replaceAll("&#39;", "'");
  replaceAll("&apos;", "'");
  replaceAll("&amp;", "&");
  return out;
}

void ClaudeRecordReader::storeImages(const domain::EntryID& id, std::vector<RecordImage> found) {
  keepImages(images_, id, std::move(found));
}

std::vector<domain::TranscriptEntry> ClaudeRecordReader::toolResultEntries(const json& block, const json& line,
                                                                           domain::EntryID id, qv::Timestamp at) {
  const auto call = text(block, "tool_use_id").value_or("");
  const auto* toolUseResult = member(line, "toolUseResult");
  if (auto asked = questions_.extract(call); !asked.empty()) {
    const auto& pending = asked.mapped();
    std::vector<domain::TranscriptEntry> entries{Entry::question{pending.id, pending.form, true, pending.at}};
    auto answer = answerText(toolUseResult);
    if (!answer.empty()) entries.emplace_back(Entry::userMessage{id, answer, false, at});
    else entries.emplace_back(Entry::notice{id, domain::ProductNoticeCase::questionCancelled{}, at});
    return entries;
  }
  if (tasks_.isOpen(call)) return backgroundResultEntries(block, line, call);

  std::vector<domain::TranscriptEntry> entries;
  const bool failed = isTrue(block, "is_error");
  if (auto stop = stopCalls_.extract(call); !stop.empty() && !failed)
    if (auto finished = tasks_.finish(stop.mapped(), Task::State::stopped, std::nullopt)) entries.push_back(*finished);
  if (auto held = deferred_.extract(call); !held.empty()) {
    if (!failed)
      if (auto change = fileChange(toolUseResult)) return {Entry::fileChange{id, std::move(*change), at}};
    const auto& pending = held.mapped();
    entries.emplace_back(Entry::toolCall{pending.id, pending.name, pending.summary, pending.at});
  }
  const auto* content = member(block, "content");
  auto output = resultText(content, toolUseResult);
  std::vector<RecordImage> found;
  if (isObjectArray(content))
    for (const auto& part : *content)
      if (auto image = RecordImageFrom::imageBlock(part)) found.push_back(std::move(*image));
  if (auto path = readFiles_.extract(call); !path.empty() && found.size() == 1) found.front().path = path.mapped();
  if (!output.empty() || !found.empty()) {
    entries.emplace_back(Entry::toolOutput{id, output, false, at});
    if (!found.empty()) storeImages(id, std::move(found));
  }
  return entries;
}

std::vector<domain::TranscriptEntry> ClaudeRecordReader::backgroundResultEntries(const json& block, const json& line,
                                                                                 const std::string& call) {
  static const json empty = json::object();
  const auto* result = object(line, "toolUseResult");
  const auto& r = result != nullptr ? *result : empty;
  std::vector<domain::TranscriptEntry> entries;
  for (const char* key : {"agentId", "backgroundTaskId"})
    if (auto alias = text(r, key))
      if (auto entry = tasks_.alias(*alias, call)) entries.push_back(*entry);
  const bool failed = isTrue(block, "is_error");
  const bool launched = isTrue(r, "isAsync") || r.contains("backgroundTaskId") || text(r, "status") == "async_launched";
  if (launched && !failed) return entries;
  auto output = resultText(member(block, "content"), nullptr);
  auto state = Task::State::finished;
  if (failed)
    state = BackgroundTaskBook::stepOutcome(output, Task::Step::Outcome::failed) == Task::Step::Outcome::rejected
                ? Task::State::stopped
                : Task::State::failed;
  if (auto entry = tasks_.finish(call, state, output)) entries.push_back(*entry);
  return entries;
}

}  // namespace qv::ai
