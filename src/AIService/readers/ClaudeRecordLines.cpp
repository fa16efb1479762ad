// Claude record lines: messages, queued prompts, task notifications, subagent lines and interruptions.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "AIService/readers/ClaudeRecordReader.h"
#include "AIService/readers/Protobuf.h"
#include "AIService/readers/RecordText.h"
#include "core/Bytes.h"
#include "core/Text.h"

namespace qv::ai {

using nlohmann::json;
namespace Entry = domain::TranscriptEntryCase;
using namespace RecordJSON;

namespace {

constexpr std::int64_t interruptionPart = 2032;
constexpr std::string_view interruptedText = "[Request interrupted by user";

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::ranges::find(names, name) != names.end();
}

bool beginsTrimmed(const json& value, std::string_view prefix) {
  return value.is_string() && text::trimSpacesAndNewlines(value.get<std::string>()).starts_with(prefix);
}

bool isInterruption(const json& line) {
  if (text(line, "type") != "user" || isTrue(line, "isSidechain")) return false;
  const auto* message = object(line, "message");
  if (message == nullptr) return false;
  const auto* content = member(*message, "content");
  if (content == nullptr) return false;
  if (content->is_string()) return beginsTrimmed(*content, interruptedText);
  if (!content->is_array()) return false;
  return std::ranges::any_of(*content, [](const json& block) {
    const auto* blockText = member(block, "text");
    return text(block, "type") == "text" && blockText != nullptr && beginsTrimmed(*blockText, interruptedText);
  });
}

bool isTaskNotification(const json& line) {
  const auto* message = object(line, "message");
  if (message == nullptr) return false;
  const auto* content = member(*message, "content");
  return content != nullptr && beginsTrimmed(*content, "<task-notification");
}

bool showsTurnBegunByTool(const json& line) {
  if (text(line, "type") != "user" || isTrue(line, "isSidechain")) return false;
  if (const auto* origin = object(line, "origin"); origin != nullptr && text(*origin, "kind") == "task-notification")
    return true;
  const auto* message = object(line, "message");
  if (message == nullptr) return false;
  auto content = text(*message, "content");
  return content && content->starts_with("<task-notification");
}

// A thinking block is shown only when its signature says it is narration meant for the user.
bool isNarration(const std::string& signature) {
  auto padded = signature;
  while (padded.size() % 4 != 0) padded += '=';
  auto bytes = base64Decode(padded);
  if (!bytes) return false;
  auto kind = protobufPath({2, 1, 8}, bytes->span());
  if (!kind) return false;
  return text::sanitizeUtf8(std::string_view(reinterpret_cast<const char*>(kind->data()), kind->size())) == "narration";
}

std::vector<domain::TranscriptEntry> listOf(std::optional<domain::TranscriptEntry> entry) {
  if (!entry) return {};
  return {std::move(*entry)};
}

}  // namespace

domain::EntryID claudeEntryID(std::string_view uuid, std::int64_t part) {
  auto parsed = qv::Uuid::parse(uuid);
  if (!parsed) return domain::EntryID{qv::Uuid::random()};
  return mixedEntryID(*parsed, part);
}

std::vector<domain::TranscriptEntry> ClaudeRecordReader::read(const std::vector<std::string>& lines) {
  std::vector<domain::TranscriptEntry> entries;
  // About one entry a line; the storage is only reserved, so a line without any costs nothing.
  entries.reserve(lines.size());
  for (const auto& raw : lines) {
    auto line = decodedLine(raw);
    if (!line) continue;
    if (text(*line, "type") == "system" && text(*line, "subtype") == "turn_duration") turnEnded_ = true;
    if (showsTurnBegunByTool(*line)) turnBegunByTool_ = true;
    auto produced = lineEntries(*line);
    std::ranges::move(produced, std::back_inserter(entries));
  }
  // Records are written in time order, so the sort is seldom needed.
  const auto byTime = [](const domain::TranscriptEntry& entry) { return domain::entryTime(entry); };
  if (!std::ranges::is_sorted(entries, {}, byTime)) std::ranges::stable_sort(entries, {}, byTime);
  return entries;
}

std::vector<domain::TranscriptEntry> ClaudeRecordReader::lineEntries(const json& line) {
  const auto at = parseRecordDate(text(line, "timestamp"));
  const auto type = text(line, "type").value_or("");
  std::vector<domain::TranscriptEntry> classified;
  if (type == "attachment") {
    classified = queuedCommand(line, at);
  } else if (type != "user" && type != "assistant") {
  } else if (isTrue(line, "isSidechain")) {
    classified = sidechainLine(line, at);
  } else if (type == "user" && isTaskNotification(line)) {
    const auto* message = object(line, "message");
    classified = listOf(tasks_.finish(std::string_view(message->at("content").get_ref<const std::string&>())));
  } else if (isTrue(line, "isMeta") || isTrue(line, "isCompactSummary") || isTrue(line, "isVisibleInTranscriptOnly") ||
             !text(line, "uuid") || object(line, "message") == nullptr) {
  } else if (type == "assistant") {
    classified = assistantMessage(line, at);
  } else {
    classified = userMessage(line, at);
    std::erase_if(classified, [&](const domain::TranscriptEntry& entry) {
      const auto* message = std::get_if<Entry::userMessage>(&entry);
      if (message == nullptr) return false;
      auto queued = queuedTexts_.find(message->text);
      if (queued == queuedTexts_.end() || queued->second <= 0) return false;
      --queued->second;
      return true;
    });
  }

  // Settling the turn.
  std::vector<domain::TranscriptEntry> result;
  const auto parent = text(line, "parentUuid");
  if (type == "user") {
    auto first = std::ranges::find_if(classified, [](const auto& entry) {
      return std::holds_alternative<Entry::userMessage>(entry);
    });
    if (first != classified.end()) {
      if (turn_.prompt && !turn_.isAnswered && !turn_.isStopped && !turn_.isCommand && parent && promptParent_ &&
          *parent == *promptParent_) {
        domain::TranscriptEntry abandoned = Entry::notice{derivedEntryID(turn_.prompt->id),
                                                          domain::ProductNoticeCase::stoppedByUser{},
                                                          turn_.prompt->at + std::chrono::milliseconds(1)};
        turn_.note({abandoned});
        result.push_back(std::move(abandoned));
      }
      promptParent_ = parent;
    }
  }
  turn_.note(classified);
  std::ranges::move(classified, std::back_inserter(result));
  if (isInterruption(line))
    if (auto uuid = text(line, "uuid"))
      if (auto notice = turn_.stop(at, claudeEntryID(*uuid, interruptionPart))) result.push_back(std::move(*notice));
  return result;
}

std::vector<domain::TranscriptEntry> ClaudeRecordReader::queuedCommand(const json& line, qv::Timestamp at) {
  const auto* attachment = object(line, "attachment");
  if (attachment == nullptr || text(*attachment, "type") != "queued_command") return {};
  auto prompt = text(*attachment, "prompt");
  auto mode = text(*attachment, "commandMode").value_or("prompt");
  if (mode == "task-notification" && prompt) return listOf(tasks_.finish(std::string_view(*prompt)));
  if (mode != "prompt") return {};
  auto uuid = text(line, "uuid");
  if (!uuid) return {};
  if (const auto* origin = object(*attachment, "origin")) {
    auto kind = text(*origin, "kind");
    if (kind == "task-notification") return prompt ? listOf(tasks_.finish(std::string_view(*prompt))) : std::vector<domain::TranscriptEntry>{};
    if (kind != "human") return {};
  }
  std::string promptText;
  if (prompt) {
    promptText = *prompt;
  } else if (const auto* parts = array(*attachment, "prompt"); isObjectArray(parts)) {
    bool first = true;
    for (const auto& part : *parts) {
      auto piece = text(part, "text");
      if (text(part, "type") != "text" || !piece) continue;
      if (!first) promptText += '\n';
      promptText += *piece;
      first = false;
    }
  } else {
    return {};
  }
  auto entries = promptEntries(promptText, claudeEntryID(*uuid, 0), at);
  for (const auto& entry : entries)
    if (const auto* message = std::get_if<Entry::userMessage>(&entry)) ++queuedTexts_[message->text];
  return entries;
}

std::vector<domain::TranscriptEntry> ClaudeRecordReader::sidechainLine(const json& line, qv::Timestamp at) {
  auto agent = text(line, "agentId");
  const auto* message = object(line, "message");
  if (!agent || message == nullptr) return {};
  const auto* content = array(*message, "content");
  if (!isObjectArray(content)) return {};
  std::vector<domain::TranscriptEntry> entries;
  for (const auto& block : *content) {
    const auto type = text(block, "type");
    if (type == "tool_use") {
      auto id = text(block, "id");
      if (!id) continue;
      auto name = text(block, "name").value_or("");
      const auto* input = object(block, "input");
      auto inputSummary = summary(input != nullptr ? *input : json::object());
      std::string step = name == "Bash" || name.empty() ? inputSummary
                         : inputSummary.empty()         ? name
                                                        : name + " " + inputSummary;
      if (auto entry = tasks_.addStep(*agent, *id, step, at)) entries.push_back(*entry);
    } else if (type == "tool_result") {
      auto call = text(block, "tool_use_id");
      if (!call) continue;
      auto result = resultText(member(block, "content"), nullptr);
      auto otherwise = isTrue(block, "is_error") ? domain::ToolBackgroundTask::Step::Outcome::failed
                                                 : domain::ToolBackgroundTask::Step::Outcome::done;
      if (auto entry = tasks_.finishStep(*call, BackgroundTaskBook::stepOutcome(result, otherwise))) entries.push_back(*entry);
    }
  }
  return entries;
}

std::vector<domain::TranscriptEntry> ClaudeRecordReader::assistantMessage(const json& line, qv::Timestamp at) {
  const auto* content = array(line.at("message"), "content");
  if (!isObjectArray(content)) return {};
  const auto uuid = text(line, "uuid").value_or("");
  std::vector<domain::TranscriptEntry> entries;
  std::int64_t position = 0;
  for (const auto& block : *content) {
    const auto id = claudeEntryID(uuid, position++);
    const auto type = text(block, "type");
    if (type == "text") {
      auto said = text::trimSpacesAndNewlines(text(block, "text").value_or(""));
      if (!said.empty()) entries.emplace_back(Entry::assistantMessage{id, std::move(said), false, at});
    } else if (type == "tool_use") {
      auto name = text(block, "name").value_or("");
      const auto* inputObject = object(block, "input");
      const auto& input = inputObject != nullptr ? *inputObject : json::object();
      auto inputSummary = summary(input);
      auto call = text(block, "id");
      if (name == "AskUserQuestion") {
        if (auto questions = questionForm(input); !questions.empty()) {
          domain::ToolQuestionForm form{std::move(questions)};
          if (call) questions_[*call] = Asked{id, form, at};
          entries.emplace_back(Entry::question{id, std::move(form), false, at});
          continue;
        }
      }
      if (call && inputObject != nullptr)
        if (auto path = text(input, "file_path"); path && isImagePath(*path)) readFiles_[*call] = *path;
      if (call && inputObject != nullptr && isOneOf(name, {"TaskStop", "KillShell", "KillBash"})) {
        auto task = text(input, "task_id");
        if (!task) task = text(input, "shell_id");
        if (task) stopCalls_[*call] = *task;
      }
      if (call) {
        if (auto task = backgroundTask(name, input)) {
          if (auto entry = tasks_.open(*call, std::move(*task), id, at)) entries.push_back(*entry);
          continue;
        }
        if (isOneOf(name, {"Edit", "MultiEdit", "Write", "NotebookEdit"})) {
          deferred_[*call] = DeferredCall{id, name, inputSummary, at};
          continue;
        }
      }
      entries.emplace_back(Entry::toolCall{id, name, inputSummary, at});
    } else if (type == "thinking") {
      auto thought = text::trimSpacesAndNewlines(text(block, "thinking").value_or(""));
      auto signature = text(block, "signature");
      if (!thought.empty() && signature && isNarration(*signature))
        entries.emplace_back(Entry::assistantMessage{id, std::move(thought), false, at});
    }
  }
  return entries;
}

std::vector<domain::TranscriptEntry> ClaudeRecordReader::userMessage(const json& line, qv::Timestamp at) {
  const auto* content = member(line.at("message"), "content");
  if (content == nullptr) return {};
  const auto uuid = text(line, "uuid").value_or("");
  if (content->is_string()) return promptEntries(content->get_ref<const std::string&>(), claudeEntryID(uuid, 0), at);
  if (!isObjectArray(content)) return {};
  std::vector<domain::TranscriptEntry> results;
  std::vector<std::string> texts;
  std::vector<RecordImage> found;
  std::int64_t position = 0;
  for (const auto& block : *content) {
    const auto id = claudeEntryID(uuid, position++);
    const auto type = text(block, "type");
    if (type == "tool_result") {
      auto entries = toolResultEntries(block, line, id, at);
      std::ranges::move(entries, std::back_inserter(results));
    } else if (type == "text") {
      auto said = text::trimSpacesAndNewlines(text(block, "text").value_or(""));
      if (said.empty() || said.starts_with(interruptedText)) continue;
      auto cleaned = plainPrompt(said);
      if (!cleaned.empty()) texts.push_back(std::move(cleaned));
    } else if (auto image = RecordImageFrom::imageBlock(block)) {
      found.push_back(std::move(*image));
    }
  }
  if (texts.empty() && found.empty()) return results;
  const auto id = claudeEntryID(uuid, position);
  std::string joined;
  for (const auto& piece : texts) joined += (joined.empty() ? "" : "\n") + piece;
  results.insert(results.begin(), Entry::userMessage{id, std::move(joined), false, at});
  if (!found.empty()) storeImages(id, std::move(found));
  return results;
}

}  // namespace qv::ai
