// Coalescing, housekeeping, the matching rule and the tolerant JSON form of access records.
#include "AgentCore/journal/AccessRecord.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "core/Coder.h"
#include "core/Error.h"
#include "AgentCore/journal/FoldedSearch.h"
#include "core/Text.h"

namespace qv::agent {

namespace {

// The routine operations devices send on their own, in the order the journal view documents them.
constexpr std::array<MessageType, 26> housekeepingOperations{
    MessageType::connectionCheck,
    MessageType::latencyEcho,
    MessageType::devicePresence,
    MessageType::screenOpened,
    MessageType::registerPushAddress,
    MessageType::registerLiveActivity,
    MessageType::removeLiveActivity,
    MessageType::subscribeEvents,
    MessageType::subscribeAgentJournal,
    MessageType::subscribeTerminalState,
    MessageType::subscribeProcessState,
    MessageType::subscribeAISessionState,
    MessageType::subscribeNotifications,
    MessageType::agentJournal,
    MessageType::listWorkspaces,
    MessageType::listTerminalSessions,
    MessageType::listAITools,
    MessageType::listAISessions,
    MessageType::aiSessionArchive,
    MessageType::listManagedProcesses,
    MessageType::gitRepositories,
    MessageType::notificationRules,
    MessageType::eventHistory,
    MessageType::watchBuilds,
    MessageType::listDatabaseConnections,
    MessageType::resizeTerminal,
};

// The stored form, with the keys a reader may find missing.
struct StoredRecord {
  std::uint64_t sequence = 0;
  qv::Timestamp occurredAt{};
  std::optional<qv::Timestamp> lastOccurredAt;
  std::optional<DeviceID> device;
  std::optional<std::string> deviceName;
  MessageType operation;
  AccessOutcome outcome;
  std::optional<AccessSubject> subject;
  std::int64_t repeats = 1;
  AccessProvenance provenance = AccessProvenance::observed;
};
QV_RECORD_FIELDS(StoredRecord, qv::field("sequence", &StoredRecord::sequence),
                 qv::field("occurredAt", &StoredRecord::occurredAt),
                 qv::field("lastOccurredAt", &StoredRecord::lastOccurredAt),
                 qv::field("device", &StoredRecord::device), qv::field("deviceName", &StoredRecord::deviceName),
                 qv::field("operation", &StoredRecord::operation), qv::field("outcome", &StoredRecord::outcome),
                 qv::field("subject", &StoredRecord::subject),
                 qv::field("repeats", &StoredRecord::repeats, qv::Presence::defaulted),
                 qv::field("provenance", &StoredRecord::provenance, qv::Presence::defaulted))
QV_CHECK_RECORD(StoredRecord, sequence, occurredAt, lastOccurredAt, device, deviceName, operation, outcome, subject,
                repeats, provenance)

bool containsLowered(const std::optional<std::string>& field, std::string_view needle, bool asciiNeedle) {
  if (!field) return false;
  if (asciiNeedle) {
    if (const auto found = asciiContainsFolded(*field, needle)) return *found;
  }
  return text::lower(*field).find(needle) != std::string::npos;
}

// The query's text lowered: an ASCII text of ordinary length on the stack, since the filter lowers it
// for every record it looks at.
class LoweredNeedle {
 public:
  explicit LoweredNeedle(std::string_view text) {
    ascii_ = text::isAscii(text);
    if (!ascii_ || text.size() > shortText_.size()) {
      long_ = text::lower(text);
      view_ = long_;
      return;
    }
    for (std::size_t index = 0; index < text.size(); ++index) {
      const char c = text[index];
      shortText_[index] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    view_ = std::string_view(shortText_.data(), text.size());
  }
  LoweredNeedle(const LoweredNeedle&) = delete;
  LoweredNeedle& operator=(const LoweredNeedle&) = delete;

  std::string_view view() const { return view_; }
  bool isAscii() const { return ascii_; }

 private:
  std::array<char, 64> shortText_{};
  std::string long_;
  std::string_view view_;
  bool ascii_ = true;
};

}  // namespace

bool AccessSubject::isEmpty() const {
  return !workspace && !path && !detail && !bytes && !kind && !location && !reference;
}

bool isHousekeeping(MessageType type) {
  return std::find(housekeepingOperations.begin(), housekeepingOperations.end(), type) != housekeepingOperations.end();
}

bool AccessRecord::coalesces(const AccessRecord& other) const {
  return device == other.device && operation == other.operation && outcome == other.outcome &&
         subject == other.subject && provenance == other.provenance;
}

bool AccessRecord::isHousekeeping() const {
  if (is<AccessOutcomeCase::denied>(outcome) || is<AccessOutcomeCase::unsupported>(outcome)) return false;
  return agent::isHousekeeping(operation);
}

bool AccessRecord::isNotableFailure() const {
  return is<AccessOutcomeCase::failed>(outcome) && !agent::isHousekeeping(operation);
}

bool AccessQuery::matches(const AccessRecord& record) const {
  if (device && record.device != device) return false;
  if (domain && record.operation.domain() != domain) return false;
  if (since && record.lastOccurredAt < *since) return false;
  if (!includesHousekeeping && record.isHousekeeping()) return false;
  if (!text || text->empty()) return true;
  const LoweredNeedle lowered(*text);
  const auto needle = lowered.view();
  const bool asciiNeedle = lowered.isAscii();
  if (record.subject) {
    const auto& subject = *record.subject;
    if (containsLowered(subject.path, needle, asciiNeedle) || containsLowered(subject.detail, needle, asciiNeedle) ||
        containsLowered(subject.workspace, needle, asciiNeedle) || containsLowered(subject.reference, needle, asciiNeedle))
      return true;
  }
  return containsLowered(record.deviceName, needle, asciiNeedle);
}

std::expected<qv::Json, qv::EncodeError> encodeValue(const AccessRecord& record, const qv::CodingContext& context) {
  const StoredRecord stored{record.sequence, record.occurredAt, record.lastOccurredAt, record.device,
                            record.deviceName, record.operation, record.outcome,        record.subject,
                            record.repeats,  record.provenance};
  return qv::encode(stored, context);
}

std::expected<void, qv::DecodeError> decodeValue(const qv::Json& json, AccessRecord& record,
                                                 const qv::CodingContext& context, qv::CodingPath& path) {
  StoredRecord stored;
  QV_TRY_VOID(qv::decodeMember(json, stored, context, path));
  if (stored.subject && stored.subject->isEmpty()) stored.subject.reset();
  record = AccessRecord{stored.sequence,
                        stored.occurredAt,
                        stored.lastOccurredAt.value_or(stored.occurredAt),
                        std::move(stored.device),
                        std::move(stored.deviceName),
                        stored.operation,
                        std::move(stored.outcome),
                        std::move(stored.subject),
                        stored.repeats,
                        stored.provenance};
  return {};
}

}  // namespace qv::agent
