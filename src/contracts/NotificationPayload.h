// The content of one notification as devices receive it: which event, of what kind, about what, and the
// exit code, command mark, approval, question or build summary that belongs to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/WatchQuestion.h"
#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Uuid.h"
#include "domain/ApprovalRequest.h"
#include "domain/CIRunAddress.h"
#include "domain/DomainEvent.h"

namespace qv::contracts {

// Text lengths count user-perceived characters (extended grapheme clusters). The constructors shorten;
// decoding keeps what the JSON holds.
struct NotificationPayload {
  // The most characters of a subject name and of a provider's status word.
  static constexpr std::int64_t nameLimit = 120;

  struct BuildSummary {
    // The text of a CIStatus case.
    std::string status;
    std::optional<std::string> providerStatus;
    std::optional<std::string> project;
    std::optional<std::string> run;
    std::optional<std::string> job;

    // Stores the fields, the provider status cut to its first 120 characters (no ellipsis).
    static BuildSummary make(std::string status, std::optional<std::string> providerStatus,
                             std::optional<std::string> project, std::optional<std::string> run,
                             std::optional<std::string> job);

    friend bool operator==(const BuildSummary&, const BuildSummary&) = default;
  };

  struct ApprovalSummary {
    QV_NESTED_ENUM(ActionKind, runCommand, writeFile, deleteFile, other)
    QV_NESTED_ENUM(Risk, low, medium, high)

    static constexpr std::int64_t subjectLimit = 120;
    static constexpr std::int64_t fullSubjectLimit = 2000;
    static constexpr std::int64_t explanationLimit = 600;

    qv::Uuid id;
    ActionKind action = ActionKind::other;
    // The command, the file path or the label, shortened to 120 characters.
    std::string subject;
    Risk risk = Risk::low;
    // Recognised exactly rather than heuristically.
    bool isExact = false;
    // The longer subject (at most 2000 characters); absent when it says no more than `subject`.
    std::optional<std::string> fullSubject;
    std::optional<std::string> explanation;

    // The summary of a pending request: its action and subject, risk and confidence; never a full
    // subject or an explanation.
    static ApprovalSummary from(const domain::ApprovalRequest& request);
    // Shortens the subject to 120, a full subject to 2000 (absent when it then equals the subject), and
    // trims an explanation, which is absent when blank or equal to the given subject or full subject and
    // otherwise keeps its first 600 characters (no ellipsis).
    static ApprovalSummary make(qv::Uuid id, ActionKind action, std::string_view subject, Risk risk, bool isExact,
                                std::optional<std::string_view> fullSubject,
                                std::optional<std::string_view> explanation);
    // A text longer than `limit` characters becomes exactly `limit` characters: a command or label keeps
    // its start and ends in "…", a file path starts with "…" and keeps its end, the file name.
    static std::string shortened(std::string_view text, std::int64_t limit, ActionKind action);

    // The full subject when there is one, else the subject.
    const std::string& completeSubject() const { return fullSubject ? *fullSubject : subject; }

    friend bool operator==(const ApprovalSummary&, const ApprovalSummary&) = default;
  };

  qv::Uuid eventID;
  // Any text that names no kind reads as unknown; a payload built from an event never has it.
  domain::EventKindDiscriminator kind = domain::EventKindDiscriminator::unknown;
  qv::Timestamp occurredAt{};
  std::optional<std::string> subjectKey;
  std::optional<std::string> subjectName;
  std::optional<std::int32_t> exitCode;
  std::optional<std::string> mark;
  std::optional<ApprovalSummary> approval;
  std::optional<WatchQuestion> question;
  std::optional<BuildSummary> build;

  // The payload of an event: its kind by name, its subject's object key, its subject name cut to 120
  // characters, an exit code for a finished command (always) or a crash (when it has one), the mark of a
  // finished command, the build summary of a finished build; the approval as given; the question in its
  // watch form with at most six options.
  static NotificationPayload fromEvent(const domain::DomainEvent& event, std::optional<ApprovalSummary> approval,
                                       std::optional<WatchQuestion> question);
  // Stores the fields, the subject name cut to 120 characters and the question in its watch form.
  static NotificationPayload make(qv::Uuid eventID, domain::EventKindDiscriminator kind, qv::Timestamp occurredAt,
                                  std::optional<std::string> subjectKey, std::optional<std::string> subjectName,
                                  std::optional<std::int32_t> exitCode, std::optional<std::string> mark,
                                  std::optional<ApprovalSummary> approval, std::optional<WatchQuestion> question,
                                  std::optional<BuildSummary> build);

  // The run a pipeline subject key names, with the build summary's project, run and job.
  std::optional<domain::CIRunAddress> runAddress() const;

  friend bool operator==(const NotificationPayload&, const NotificationPayload&) = default;
};
QV_RECORD(NotificationPayload::BuildSummary, status, providerStatus, project, run, job)
QV_RECORD(NotificationPayload::ApprovalSummary, id, action, subject, risk, isExact, fullSubject, explanation)
QV_RECORD(NotificationPayload, eventID, kind, occurredAt, subjectKey, subjectName, exitCode, mark, approval, question,
          build)

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, NotificationPayload::BuildSummary, NotificationPayload::ApprovalSummary,
    NotificationPayload)
