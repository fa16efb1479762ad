// Building notification payloads from events, approvals and builds, with their text limits.
#include "contracts/NotificationPayload.h"

#include "core/Coder.h"
#include "core/Text.h"
#include "core/Variant.h"

namespace qv::contracts {
namespace {

using ApprovalSummary = NotificationPayload::ApprovalSummary;

std::size_t characterLimit(std::int64_t limit) { return limit < 0 ? 0 : static_cast<std::size_t>(limit); }

std::string prefix(std::string_view text, std::int64_t limit) {
  return qv::text::graphemePrefix(text, characterLimit(limit));
}

std::optional<std::string> optionalPrefix(const std::optional<std::string>& text, std::int64_t limit) {
  if (!text) return std::nullopt;
  return prefix(std::string_view(*text), limit);
}

// The last `count` characters of a text of `total` characters.
std::string suffix(std::string_view text, std::size_t total, std::size_t count) {
  const auto dropped = qv::text::graphemePrefix(text, total - count);
  return std::string(text.substr(dropped.size()));
}

ApprovalSummary::ActionKind actionKind(const domain::ProposedAction& action) {
  using Kind = ApprovalSummary::ActionKind;
  return std::visit(qv::overloaded{
                        [](const domain::ProposedActionCase::runCommand&) { return Kind::runCommand; },
                        [](const domain::ProposedActionCase::writeFile&) { return Kind::writeFile; },
                        [](const domain::ProposedActionCase::deleteFile&) { return Kind::deleteFile; },
                        [](const domain::ProposedActionCase::other&) { return Kind::other; },
                    },
                    action);
}

std::string rawSubject(const domain::ProposedAction& action) {
  return std::visit(qv::overloaded{
                        [](const domain::ProposedActionCase::runCommand& value) { return value.command; },
                        [](const domain::ProposedActionCase::writeFile& value) {
                          return domain::joinedComponents(value.path.components);
                        },
                        [](const domain::ProposedActionCase::deleteFile& value) {
                          return domain::joinedComponents(value.path.components);
                        },
                        [](const domain::ProposedActionCase::other& value) { return value.label; },
                    },
                    action);
}

}  // namespace

NotificationPayload::BuildSummary NotificationPayload::BuildSummary::make(std::string status,
                                                                          std::optional<std::string> providerStatus,
                                                                          std::optional<std::string> project,
                                                                          std::optional<std::string> run,
                                                                          std::optional<std::string> job) {
  return {std::move(status), optionalPrefix(providerStatus, nameLimit), std::move(project), std::move(run), std::move(job)};
}

std::string ApprovalSummary::shortened(std::string_view text, std::int64_t limit, ActionKind action) {
  const std::size_t count = qv::text::graphemeCount(text);
  const std::size_t allowed = characterLimit(limit);
  if (count <= allowed) return std::string(text);
  if (allowed == 0) return {};
  static constexpr std::string_view ellipsis = "\u2026";
  if (action == ActionKind::writeFile || action == ActionKind::deleteFile)
    return std::string(ellipsis) + suffix(text, count, allowed - 1);
  return qv::text::graphemePrefix(text, allowed - 1) + std::string(ellipsis);
}

ApprovalSummary ApprovalSummary::from(const domain::ApprovalRequest& request) {
  const auto action = actionKind(request.action);
  return {request.id.rawValue,
          action,
          shortened(rawSubject(request.action), subjectLimit, action),
          static_cast<Risk>(request.risk),
          request.confidence == domain::DetectionConfidence::exact,
          std::nullopt,
          std::nullopt};
}

ApprovalSummary ApprovalSummary::make(qv::Uuid id, ActionKind action, std::string_view subject, Risk risk,
                                      bool isExact, std::optional<std::string_view> fullSubject,
                                      std::optional<std::string_view> explanation) {
  ApprovalSummary summary{id, action, shortened(subject, subjectLimit, action), risk, isExact, std::nullopt,
                          std::nullopt};
  if (fullSubject) {
    auto full = shortened(*fullSubject, fullSubjectLimit, action);
    if (full != summary.subject) summary.fullSubject = std::move(full);
  }
  if (explanation) {
    const auto trimmed = qv::text::trimSpacesAndNewlines(*explanation);
    const bool repeatsSubject = trimmed == subject || (fullSubject && trimmed == *fullSubject);
    if (!trimmed.empty() && !repeatsSubject) summary.explanation = prefix(trimmed, explanationLimit);
  }
  return summary;
}

NotificationPayload NotificationPayload::fromEvent(const domain::DomainEvent& event,
                                                   std::optional<ApprovalSummary> approval,
                                                   std::optional<WatchQuestion> question) {
  NotificationPayload payload;
  payload.eventID = event.id.rawValue;
  payload.kind = domain::discriminator(event.kind);
  payload.occurredAt = event.occurredAt;
  payload.subjectKey = domain::objectKey(event.subject);
  payload.subjectName = optionalPrefix(event.subjectName, nameLimit);
  using namespace domain::EventKindCase;
  if (const auto* finished = qv::as<commandFinished>(event.kind)) {
    payload.exitCode = finished->exitCode;
    if (finished->mark) payload.mark = finished->mark->rawValue;
  } else if (const auto* crashed = qv::as<managedProcessCrashed>(event.kind)) {
    payload.exitCode = crashed->exit.code;
  } else if (const auto* build = qv::as<buildFinished>(event.kind)) {
    BuildSummary summary = BuildSummary::make(std::string(qv::rawValue(build->status)), build->providerStatus,
                                              std::nullopt, std::nullopt, std::nullopt);
    if (build->run) {
      if (build->run->project) summary.project = build->run->project->rawValue;
      if (build->run->run) summary.run = build->run->run->rawValue;
      if (build->run->job) summary.job = build->run->job->rawValue;
    }
    payload.build = std::move(summary);
  }
  payload.approval = std::move(approval);
  if (question) payload.question = question->compactForWatch();
  return payload;
}

NotificationPayload NotificationPayload::make(qv::Uuid eventID, domain::EventKindDiscriminator kind,
                                              qv::Timestamp occurredAt, std::optional<std::string> subjectKey,
                                              std::optional<std::string> subjectName,
                                              std::optional<std::int32_t> exitCode, std::optional<std::string> mark,
                                              std::optional<ApprovalSummary> approval,
                                              std::optional<WatchQuestion> question,
                                              std::optional<BuildSummary> build) {
  NotificationPayload payload{eventID,        kind,           occurredAt,          std::move(subjectKey),
                              std::nullopt,   exitCode,       std::move(mark),     std::move(approval),
                              std::nullopt,   std::move(build)};
  payload.subjectName = optionalPrefix(subjectName, nameLimit);
  if (question) payload.question = question->compactForWatch();
  return payload;
}

std::optional<domain::CIRunAddress> NotificationPayload::runAddress() const {
  if (!build) return domain::CIRunAddress::fromSubjectKey(subjectKey);
  return domain::CIRunAddress::fromSubjectKey(subjectKey, build->project, build->run, build->job);
}

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, NotificationPayload::BuildSummary, NotificationPayload::ApprovalSummary,
    NotificationPayload)
