// Payloads of the activity feed, its subscription and the diagnostics excerpt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Enum.h"
#include "core/Record.h"
#include "core/Time.h"

namespace qv::wire {

// What an activity entry records.
QV_ENUM(AgentJournalEvent, deviceConnected, deviceDisconnected, devicePaired, deviceRevoked, authenticationFailed,
        delegationAccepted, sessionEnded)

// Request of message 0x0014: entries after a sequence number, at most `limit` of them.
struct AgentJournalRequest {
  std::optional<std::uint64_t> after;
  std::int64_t limit = 0;
  friend bool operator==(const AgentJournalRequest&, const AgentJournalRequest&) = default;
};
QV_RECORD(AgentJournalRequest, after, limit)

// One entry of the feed. The event stays a plain string so that an entry written by a newer agent
// still reads; `journalEvent()` gives its typed reading.
struct AgentJournalEntryDTO {
  std::uint64_t sequence = 0;
  qv::Timestamp occurredAt;
  std::string event;
  std::optional<std::string> subject;

  static AgentJournalEntryDTO make(std::uint64_t sequence, qv::Timestamp occurredAt, AgentJournalEvent event,
                                   std::optional<std::string> subject) {
    return {sequence, occurredAt, std::string(qv::rawValue(event)), std::move(subject)};
  }
  std::optional<AgentJournalEvent> journalEvent() const { return qv::fromRaw<AgentJournalEvent>(event); }

  friend bool operator==(const AgentJournalEntryDTO&, const AgentJournalEntryDTO&) = default;
};
QV_RECORD(AgentJournalEntryDTO, sequence, occurredAt, event, subject)

// Answer to message 0x0014: entries oldest first, and the host's clock.
struct AgentJournalResponse {
  std::vector<AgentJournalEntryDTO> entries;
  qv::Timestamp agentTime;
  friend bool operator==(const AgentJournalResponse&, const AgentJournalResponse&) = default;
};
QV_RECORD(AgentJournalResponse, entries, agentTime)

// Request of message 0x0019: how many seconds back the excerpt covers; absent means everything.
struct AgentDiagnosticsRequest {
  std::optional<std::int64_t> period;
  friend bool operator==(const AgentDiagnosticsRequest&, const AgentDiagnosticsRequest&) = default;
};
QV_RECORD(AgentDiagnosticsRequest, period)

// Answer to message 0x0019.
struct AgentDiagnosticsResponse {
  std::string text;
  bool truncated = false;
  qv::Timestamp agentTime;
  friend bool operator==(const AgentDiagnosticsResponse&, const AgentDiagnosticsResponse&) = default;
};
QV_RECORD(AgentDiagnosticsResponse, text, truncated, agentTime)

}  // namespace qv::wire
