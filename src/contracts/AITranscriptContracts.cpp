// Transcript entries and their nested payloads on the wire.
#include "contracts/AITranscriptContracts.h"

#include "core/Coder.h"
#include "core/Variant.h"
#include "domain/detail/TextScan.h"

namespace qv::contracts {

namespace {

using Task = domain::ToolBackgroundTask;
using Line = domain::FileChange::Line;

std::string markedLine(const Line& line) {
  switch (line.kind) {
    case Line::Kind::removed:
      return "-" + line.text;
    case Line::Kind::added:
      return "+" + line.text;
    case Line::Kind::context:
      break;
  }
  return " " + line.text;
}

// The marker is a whole user-perceived character: a marker with a combining mark is none.
Line readLine(const std::string& text) {
  const auto boundaries = domain::detail::graphemeBoundaries(
      std::string_view(text).substr(0, std::min<std::size_t>(text.size(), 64)));
  const auto first =
      boundaries.size() > 1 ? std::string_view(text).substr(0, boundaries[1]) : std::string_view{};
  if (first == "-") return {Line::Kind::removed, text.substr(1)};
  if (first == "+") return {Line::Kind::added, text.substr(1)};
  if (first == " ") return {Line::Kind::context, text.substr(1)};
  return {Line::Kind::context, text};
}

}  // namespace

BackgroundTaskDTO toDTO(const domain::ToolBackgroundTask& task) {
  BackgroundTaskDTO dto{std::string(qv::rawValue(task.kind())),  task.title(), task.worker(),
                        std::string(qv::rawValue(task.state())), {},           task.result()};
  for (const auto& step : task.steps()) {
    std::optional<std::string> outcome;
    if (step.outcome) outcome = std::string(qv::rawValue(*step.outcome));
    dto.steps.push_back({step.text, std::move(outcome), step.at});
  }
  return dto;
}

domain::ToolBackgroundTask BackgroundTaskDTO::toolBackgroundTask() const {
  std::vector<Task::Step> read;
  for (const auto& step : steps) {
    std::optional<Task::Step::Outcome> outcome;
    if (step.outcome) outcome = qv::fromRaw<Task::Step::Outcome>(*step.outcome);
    read.push_back({step.text, outcome, step.at});
  }
  return Task(kind == "command" ? Task::Kind::command : Task::Kind::agent, title, worker,
              qv::fromRaw<Task::State>(state).value_or(Task::State::running), std::move(read), result);
}

FileChangeDTO toDTO(const domain::FileChange& change) {
  FileChangeDTO dto{change.path,
                    change.operation == domain::FileChange::Operation::edited ? "edited" : "created",
                    {},
                    change.truncated};
  for (const auto& hunk : change.hunks) {
    FileChangeDTO::Hunk lines{hunk.oldStart, hunk.oldCount, hunk.newStart, hunk.newCount, {}};
    for (const auto& line : hunk.lines) lines.lines.push_back(markedLine(line));
    dto.hunks.push_back(std::move(lines));
  }
  return dto;
}

domain::FileChange FileChangeDTO::fileChange() const {
  domain::FileChange change{
      path,
      operation == "created" ? domain::FileChange::Operation::created : domain::FileChange::Operation::edited,
      {},
      truncated};
  for (const auto& hunk : hunks) {
    domain::FileChange::Hunk read{hunk.oldStart, hunk.oldCount, hunk.newStart, hunk.newCount, {}};
    for (const auto& line : hunk.lines) read.lines.push_back(readLine(line));
    change.hunks.push_back(std::move(read));
  }
  return change;
}

ToolQuestionFormDTO toDTO(const domain::ToolQuestionForm& form) {
  ToolQuestionFormDTO dto;
  for (const auto& question : form.questions) {
    ToolQuestionFormDTO::Question asked{question.text, question.header, {}, question.allowsMultiple};
    for (const auto& option : question.options)
      asked.options.push_back({option.title, option.detail, option.preview.value_or("")});
    dto.questions.push_back(std::move(asked));
  }
  return dto;
}

domain::ToolQuestionForm ToolQuestionFormDTO::toolQuestionForm() const {
  domain::ToolQuestionForm form;
  for (const auto& question : questions) {
    domain::ToolQuestionForm::Question asked{question.text, question.header, {}, question.multiple};
    for (const auto& option : question.options)
      asked.options.push_back({option.title, option.detail,
                               option.preview.empty() ? std::nullopt : std::optional(option.preview)});
    form.questions.push_back(std::move(asked));
  }
  return form;
}

std::string transcriptImageName(std::int64_t index, const std::optional<std::string>& filePath,
                                const std::optional<std::string>& mediaType) {
  if (filePath) {
    const auto slash = filePath->rfind('/');
    return slash == std::string::npos ? *filePath : filePath->substr(slash + 1);
  }
  std::string extension = "png";
  if (mediaType == "image/jpeg") extension = "jpg";
  if (mediaType == "image/gif") extension = "gif";
  if (mediaType == "image/webp") extension = "webp";
  if (mediaType == "image/heic") extension = "heic";
  return "image-" + std::to_string(index + 1) + "." + extension;
}

TranscriptEntryDTO TranscriptEntryDTO::withImages(std::vector<TranscriptImageDTO> shown) const {
  auto copy = *this;
  copy.images = shown.empty() ? std::nullopt : std::optional(std::move(shown));
  return copy;
}

bool TranscriptEntryDTO::awaitsAnswer() const {
  if (kind == Kind::question) return !decision;
  if (kind == Kind::approval) return approval && !decision;
  return false;
}

bool TranscriptEntryDTO::isNewConversationNotice() const {
  return kind == Kind::notice && notice && notice->kind == "newConversation";
}

TranscriptEntryDTO toDTO(const domain::TranscriptEntry& entry) {
  using namespace domain::TranscriptEntryCase;
  using Kind = TranscriptEntryDTO::Kind;
  TranscriptEntryDTO dto;
  dto.id = domain::entryID(entry).rawValue;
  dto.at = domain::entryTime(entry);
  dto.kind = static_cast<Kind>(entry.index());
  std::visit(qv::overloaded{
                 [&](const userMessage& value) {
                   dto.text = value.text;
                   dto.truncated = value.truncated;
                 },
                 [&](const assistantMessage& value) {
                   dto.text = value.text;
                   dto.truncated = value.truncated;
                 },
                 [&](const toolCall& value) {
                   dto.text = value.summary;
                   dto.name = value.name;
                 },
                 [&](const toolOutput& value) {
                   dto.text = value.text;
                   dto.truncated = value.truncated;
                 },
                 [&](const approval& value) {
                   dto.approval = toDTO(value.request);
                   if (value.decision) dto.decision = toDTO(*value.decision);
                 },
                 [&](const notice& value) {
                   dto.notice = toDTO(value.notice);
                   dto.text = dto.notice->text();
                 },
                 [&](const fileChange& value) {
                   dto.change = toDTO(value.change);
                   dto.truncated = value.change.truncated;
                 },
                 [&](const question& value) {
                   dto.text = value.form.summary();
                   dto.form = toDTO(value.form);
                   if (value.answered) dto.decision = ApprovalDecisionDTO::approve;
                 },
                 [&](const backgroundTask& value) {
                   dto.text = value.task.title();
                   dto.task = toDTO(value.task);
                 },
             },
             entry);
  return dto;
}

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, BackgroundTaskDTO::Step, BackgroundTaskDTO, FileChangeDTO::Hunk, FileChangeDTO,
    ToolQuestionFormDTO::Option, ToolQuestionFormDTO::Question, ToolQuestionFormDTO, TranscriptImageDTO,
    TranscriptImageRequest, TranscriptImageResponse, TranscriptEntryDTO)
