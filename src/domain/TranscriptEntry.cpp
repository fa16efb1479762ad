// The identity, time and waiting state of transcript entries, and the matching of tool processes.
#include "domain/TranscriptEntry.h"

#include <chrono>

namespace qv::domain {

const EntryID& entryID(const TranscriptEntry& entry) {
  return std::visit([](const auto& item) -> const EntryID& { return item.id; }, entry);
}

qv::Timestamp entryTime(const TranscriptEntry& entry) {
  return std::visit([](const auto& item) { return item.at; }, entry);
}

bool awaitsAnswer(const TranscriptEntry& entry) {
  if (const auto* asked = std::get_if<TranscriptEntryCase::question>(&entry)) return !asked->answered;
  if (const auto* approval = std::get_if<TranscriptEntryCase::approval>(&entry)) return !approval->decision;
  return false;
}

bool TerminalProcessID::matches(const TerminalProcessID& other) const {
  const auto apart = startedAt > other.startedAt ? startedAt - other.startedAt : other.startedAt - startedAt;
  return pid == other.pid && apart < std::chrono::milliseconds(1);
}

}  // namespace qv::domain
