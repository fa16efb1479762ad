// Things that happened that the owner's devices may be told about: kinds, their names and subjects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/Enum.h"
#include "core/Time.h"
#include "core/Uuid.h"
#include "core/Variant.h"
#include "domain/CIRunAddress.h"
#include "domain/Identifiers.h"
#include "domain/ManagedProcess.h"

namespace qv::domain {

namespace EventKindCase {
struct commandFinished {
  std::int32_t exitCode = 0;
  // The shell-integration mark that reported it.
  std::optional<CommandMarkID> mark;
  friend bool operator==(const commandFinished&, const commandFinished&) = default;
};
struct managedProcessCrashed {
  ExitInfo exit;
  friend bool operator==(const managedProcessCrashed&, const managedProcessCrashed&) = default;
};
QV_UNIT_CASE(aiSessionAwaitingInput)
QV_UNIT_CASE(aiSessionFinished)
QV_UNIT_CASE(transferCompleted)
QV_UNIT_CASE(newDevicePaired)
struct approvalResolved {
  ApprovalID approval;
  friend bool operator==(const approvalResolved&, const approvalResolved&) = default;
};
QV_UNIT_CASE(terminalAwaitingAnswer)
struct buildFinished {
  CIStatus status = CIStatus::queued;
  // The provider's own status word.
  std::string providerStatus;
  std::optional<CIRunAddress> run;
  friend bool operator==(const buildFinished&, const buildFinished&) = default;
};
}  // namespace EventKindCase

using EventKind =
    std::variant<EventKindCase::commandFinished, EventKindCase::managedProcessCrashed,
                 EventKindCase::aiSessionAwaitingInput, EventKindCase::aiSessionFinished,
                 EventKindCase::transferCompleted, EventKindCase::newDevicePaired, EventKindCase::approvalResolved,
                 EventKindCase::terminalAwaitingAnswer, EventKindCase::buildFinished>;

// The stable name of an event kind, in the same order as the kinds; any other name reads as unknown.
QV_ENUM(EventKindDiscriminator, commandFinished, managedProcessCrashed, aiSessionAwaitingInput, aiSessionFinished,
        transferCompleted, newDevicePaired, approvalResolved, terminalAwaitingAnswer, buildFinished, unknown)
QV_ENUM_TOLERANT(EventKindDiscriminator, unknown)

constexpr EventKindDiscriminator discriminator(const EventKind& kind) {
  return static_cast<EventKindDiscriminator>(kind.index());
}
// The event history keeps every kind but resolved approvals.
constexpr bool isKeptInHistory(EventKindDiscriminator kind) { return kind != EventKindDiscriminator::approvalResolved; }
// Without a rule, every kind but completed transfers is notified.
constexpr bool isNotifiedByDefault(EventKindDiscriminator kind) {
  return kind != EventKindDiscriminator::transferCompleted;
}
// A new pairing is always notified, whatever the rules and quiet hours say.
constexpr bool bypassesNotificationRules(EventKindDiscriminator kind) {
  return kind == EventKindDiscriminator::newDevicePaired;
}

namespace EventSubjectCase {
struct managedProcess {
  ManagedProcessID id;
  friend bool operator==(const managedProcess&, const managedProcess&) = default;
};
struct aiSession {
  AISessionID id;
  friend bool operator==(const aiSession&, const aiSession&) = default;
};
struct terminalSession {
  TerminalSessionID id;
  friend bool operator==(const terminalSession&, const terminalSession&) = default;
};
struct transfer {
  TransferID id;
  friend bool operator==(const transfer&, const transfer&) = default;
};
struct device {
  DeviceID id;
  friend bool operator==(const device&, const device&) = default;
};
struct pipeline {
  qv::Uuid account;
  // The pipeline's identifier within the account; it may contain ":".
  std::string pipeline;
  friend bool operator==(const struct pipeline&, const struct pipeline&) = default;
};
QV_UNIT_CASE(none)
}  // namespace EventSubjectCase

using EventSubject =
    std::variant<EventSubjectCase::managedProcess, EventSubjectCase::aiSession, EventSubjectCase::terminalSession,
                 EventSubjectCase::transfer, EventSubjectCase::device, EventSubjectCase::pipeline,
                 EventSubjectCase::none>;

// The stable text name of what an event is about, such as "ai:<UUID>"; none for `none`.
std::optional<std::string> objectKey(const EventSubject& subject);

// Read back the keys written for the three subjects whose objects may cease to exist.
std::optional<AISessionID> aiSessionIDFromObjectKey(std::optional<std::string_view> key);
std::optional<TerminalSessionID> terminalSessionIDFromObjectKey(std::optional<std::string_view> key);
std::optional<ManagedProcessID> managedProcessIDFromObjectKey(std::optional<std::string_view> key);

struct DomainEvent {
  EventID id;
  EventKind kind;
  qv::Timestamp occurredAt{};
  EventSubject subject;
  // A display name of the subject chosen by the producer.
  std::optional<std::string> subjectName;

  friend bool operator==(const DomainEvent&, const DomainEvent&) = default;
};

}  // namespace qv::domain
