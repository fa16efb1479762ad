// Archived entries to and from the transcript, and the shown state of an archived session.
#include "AIService/ArchivedSession.h"

#include "core/Coder.h"

namespace qv::ai {

namespace Entry = domain::TranscriptEntryCase;
namespace State = domain::AISessionStateCase;
using Kind = ArchivedEntry::Kind;

ArchivedEntry ArchivedEntry::from(const domain::TranscriptEntry& entry) {
  ArchivedEntry archived;
  archived.id = domain::entryID(entry).rawValue;
  archived.at = domain::entryTime(entry);
  std::visit(
      [&](const auto& value) {
        using Case = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Case, Entry::userMessage> || std::is_same_v<Case, Entry::assistantMessage> ||
                      std::is_same_v<Case, Entry::toolOutput>) {
          archived.kind = std::is_same_v<Case, Entry::userMessage>        ? Kind::userMessage
                          : std::is_same_v<Case, Entry::assistantMessage> ? Kind::assistantMessage
                                                                          : Kind::toolOutput;
          archived.text = value.text;
          archived.truncated = value.truncated;
        } else if constexpr (std::is_same_v<Case, Entry::toolCall>) {
          archived.kind = Kind::toolCall;
          archived.name = value.name;
          archived.text = value.summary;
        } else if constexpr (std::is_same_v<Case, Entry::approval>) {
          archived.kind = Kind::approval;
          archived.approvalDescription = value.request.description;
          if (const auto* command = std::get_if<domain::ProposedActionCase::runCommand>(&value.request.action)) {
            archived.approvalCommand = command->command;
          }
          archived.risk = std::string(qv::rawValue(value.request.risk));
          if (value.decision) archived.decision = std::string(qv::rawValue(*value.decision));
        } else if constexpr (std::is_same_v<Case, Entry::notice>) {
          archived.kind = Kind::notice;
          archived.notice = contracts::toDTO(value.notice);
          archived.text = archived.notice->text();
        } else if constexpr (std::is_same_v<Case, Entry::fileChange>) {
          archived.kind = Kind::fileChange;
          archived.change = contracts::toDTO(value.change);
          archived.text = value.change.path;
          archived.truncated = value.change.truncated;
        } else if constexpr (std::is_same_v<Case, Entry::question>) {
          archived.kind = Kind::question;
          archived.form = contracts::toDTO(value.form);
          archived.text = value.form.summary();
          if (value.answered) archived.decision = "approve";
        } else {
          archived.kind = Kind::backgroundTask;
          archived.task = contracts::toDTO(value.task);
          archived.text = value.task.title();
        }
      },
      entry);
  return archived;
}

domain::TranscriptEntry ArchivedEntry::restored() const {
  const domain::EntryID entry{id};
  const std::string words = text.value_or("");
  switch (kind) {
    case Kind::userMessage: return Entry::userMessage{entry, words, truncated.value_or(false), at};
    case Kind::assistantMessage: return Entry::assistantMessage{entry, words, truncated.value_or(false), at};
    case Kind::toolOutput: return Entry::toolOutput{entry, words, truncated.value_or(false), at};
    case Kind::toolCall: return Entry::toolCall{entry, name.value_or(""), words, at};
    case Kind::approval: {
      const std::string description = approvalDescription.value_or("");
      domain::ProposedAction action = domain::ProposedActionCase::other{description};
      if (approvalCommand) action = domain::ProposedActionCase::runCommand{*approvalCommand};
      const auto level = risk == "low" ? domain::ApprovalRisk::low
                         : risk == "high" ? domain::ApprovalRisk::high
                                          : domain::ApprovalRisk::medium;
      std::optional<domain::ApprovalDecision> decided;
      if (decision) decided = *decision == "approve" ? domain::ApprovalDecision::approve : domain::ApprovalDecision::reject;
      return Entry::approval{entry,
                             domain::ApprovalRequest{domain::ApprovalID{id}, std::move(action), description, level,
                                                     domain::DetectionConfidence::heuristic, std::nullopt},
                             decided, at};
    }
    case Kind::notice: {
      std::optional<domain::ProductNotice> known = notice ? notice->notice() : std::nullopt;
      return Entry::notice{entry, known.value_or(domain::ProductNoticeCase::nothingToResume{}), at};
    }
    case Kind::fileChange: {
      if (change) return Entry::fileChange{entry, change->fileChange(), at};
      domain::FileChange unknown;
      unknown.path = words;
      unknown.operation = domain::FileChange::Operation::edited;
      unknown.truncated = true;
      return Entry::fileChange{entry, std::move(unknown), at};
    }
    case Kind::question: {
      if (form) return Entry::question{entry, form->toolQuestionForm(), true, at};
      domain::ToolQuestionForm single;
      single.questions.push_back(domain::ToolQuestionForm::Question{words, "", {}, false});
      return Entry::question{entry, std::move(single), true, at};
    }
    case Kind::backgroundTask: {
      using Task = domain::ToolBackgroundTask;
      if (task) {
        Task restoredTask = task->toolBackgroundTask();
        if (restoredTask.state() == Task::State::running) restoredTask = restoredTask.updated(Task::State::stopped, std::nullopt, std::nullopt);
        return Entry::backgroundTask{entry, std::move(restoredTask), at};
      }
      return Entry::backgroundTask{entry, Task(Task::Kind::agent, words, std::nullopt, Task::State::stopped, {}, std::nullopt), at};
    }
  }
  return Entry::notice{entry, domain::ProductNoticeCase::nothingToResume{}, at};
}

domain::AISessionState ArchivedSession::state() const {
  std::optional<domain::SessionWording> wording;
  if (summaryNotice) {
    if (auto notice = summaryNotice->notice()) wording = domain::SessionWordingCase::product{std::move(*notice)};
  }
  if (!wording && summary) wording = domain::SessionWordingCase::tool{*summary};
  switch (outcome.value_or(Outcome::finished)) {
    case Outcome::failed: return State::failed{wording.value_or(domain::SessionWordingCase::tool{""})};
    case Outcome::stopped: return State::stopped{};
    case Outcome::finished: break;
  }
  return State::finished{wording};
}

std::optional<std::string> ArchivedSession::encoded() const {
  auto text = qv::encodeText(*this, qv::CodingContext::secondsSince2001());
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<ArchivedSession> ArchivedSession::decoded(std::string_view text) {
  auto session = qv::decodeText<ArchivedSession>(text, qv::CodingContext::secondsSince2001());
  if (!session) return std::nullopt;
  return std::move(*session);
}

}  // namespace qv::ai
