// The values of the access journal: what an operation touched, how it ended, the record itself and the
// filter the owner's journal view reads it through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "WireProtocol/MessageType.h"
#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Variant.h"
#include "domain/DeviceLocation.h"
#include "domain/Identifiers.h"

namespace qv::agent {

using domain::DeviceID;
using wire::MessageType;

// What an operation touched. Every field is optional; the journal never stores an empty subject.
struct AccessSubject {
  // The workspace's identifier as text.
  std::optional<std::string> workspace{};
  // A path inside the workspace, or another address the operation named.
  std::optional<std::string> path{};
  // A command, a query, a branch, a destination, a count.
  std::optional<std::string> detail{};
  std::optional<std::int64_t> bytes{};
  // A short word qualifying the operation, such as a file-operation kind.
  std::optional<std::string> kind{};
  std::optional<domain::DeviceLocation> location{};
  // The identifier (UUID text) of a session, transfer or process that later operations name.
  std::optional<std::string> reference{};

  bool isEmpty() const;
  // The reference a journal line shows: `reference`, else a detail that is only an identifier.
  std::optional<std::string> referenceKey() const;
  // The detail, unless it is only an identifier.
  std::optional<std::string> readableDetail() const;

  friend bool operator==(const AccessSubject&, const AccessSubject&) = default;
};
QV_RECORD(AccessSubject, workspace, path, detail, bytes, kind, location, reference)

#define QV_ACCESS_OUTCOME_CASE(name)                            \
  struct name {                                                 \
    static constexpr std::string_view caseName = #name;         \
    friend bool operator==(const name&, const name&) = default; \
  };

namespace AccessOutcomeCase {
QV_ACCESS_OUTCOME_CASE(succeeded)
// A right, a switch or a rule refused it.
QV_ACCESS_OUTCOME_CASE(denied)
// Attempted and failed with this wire error code.
struct failed {
  static constexpr std::string_view caseName = "failed";
  std::string code;
  friend bool operator==(const failed&, const failed&) = default;
};
QV_RECORD(failed, code)
// Nothing on this computer serves the operation.
QV_ACCESS_OUTCOME_CASE(unsupported)
}  // namespace AccessOutcomeCase

#undef QV_ACCESS_OUTCOME_CASE

using AccessOutcome = std::variant<AccessOutcomeCase::succeeded, AccessOutcomeCase::denied, AccessOutcomeCase::failed,
                                   AccessOutcomeCase::unsupported>;

// Whether the agent saw the operation itself or a device reported it.
QV_ENUM(AccessProvenance, observed, claimed)

// The operation numbers of records no request carries; they belong to no service domain.
struct JournalMessageType {
  static constexpr MessageType deviceConnected{0xFF01};
  static constexpr MessageType deviceDisconnected{0xFF02};
  static constexpr MessageType journalTurnedOn{0xFF03};
  static constexpr MessageType journalTurnedOff{0xFF04};
  static constexpr MessageType locationStated{0xFF05};
};

// Routine traffic (lists, subscriptions, presence) that the journal view leaves out unless asked.
bool isHousekeeping(MessageType type);

// One journal entry. Records are values: folding a repeat replaces the record by a changed copy.
struct AccessRecord {
  // Increasing in the order the journal takes records, across restarts; the record's identity.
  std::uint64_t sequence = 0;
  // The first occurrence.
  qv::Timestamp occurredAt{};
  // The last occurrence; equals `occurredAt` unless repeats were folded in.
  qv::Timestamp lastOccurredAt{};
  // Absent for records of this computer itself.
  std::optional<DeviceID> device;
  // The device's display name at the first occurrence.
  std::optional<std::string> deviceName;
  MessageType operation;
  AccessOutcome outcome;
  // Never an empty subject.
  std::optional<AccessSubject> subject;
  // How many occurrences the record stands for, at least 1.
  std::int64_t repeats = 1;
  AccessProvenance provenance = AccessProvenance::observed;

  std::uint64_t id() const { return sequence; }
  // Same device, operation, outcome, subject and provenance: a repeat of one operation.
  bool coalesces(const AccessRecord& other) const;
  // A succeeded or failed routine operation; a denied or unsupported one is never routine.
  bool isHousekeeping() const;
  // A failure of an operation that is not routine.
  bool isNotableFailure() const;

  friend bool operator==(const AccessRecord&, const AccessRecord&) = default;
};

// Keys are the field names, absent optionals are left out. Reading: "lastOccurredAt" defaults to
// "occurredAt", "repeats" to 1 and "provenance" to observed.
std::expected<qv::Json, qv::EncodeError> encodeValue(const AccessRecord& record, const qv::CodingContext& context);
std::expected<void, qv::DecodeError> decodeValue(const qv::Json& json, AccessRecord& record,
                                                 const qv::CodingContext& context, qv::CodingPath& path);

// A filter over the journal; every field is given by its maker.
struct AccessQuery {
  std::optional<DeviceID> device;
  std::optional<wire::ServiceDomain> domain;
  // Matched, without regard to case, against the subject's path, detail, workspace and reference and
  // the device name.
  std::optional<std::string> text;
  // Records whose last occurrence is at or after this time.
  std::optional<qv::Timestamp> since;
  bool includesHousekeeping = false;
  // The most records a query returns; 0 gives none.
  std::int64_t limit = 0;

  bool matches(const AccessRecord& record) const;

  friend bool operator==(const AccessQuery&, const AccessQuery&) = default;
};

}  // namespace qv::agent
