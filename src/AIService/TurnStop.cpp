// Turn bookkeeping: a user message opens a turn, a stop notice closes it, anything else answers it.
#include "AIService/TurnStop.h"

#include <chrono>

namespace qv::ai {

namespace Entry = domain::TranscriptEntryCase;

domain::EntryID derivedEntryID(const domain::EntryID& id) {
  domain::EntryID derived = id;
  derived.rawValue.bytes[0] ^= 0x5A;
  derived.rawValue.bytes[1] ^= 0xC3;
  return derived;
}

void TurnStop::note(const std::vector<domain::TranscriptEntry>& entries) {
  for (const auto& entry : entries) {
    if (const auto* message = std::get_if<Entry::userMessage>(&entry)) {
      prompt = Prompt{message->id, message->at};
      isCommand = message->text.starts_with('/');
      isAnswered = false;
      isStopped = false;
    } else if (const auto* notice = std::get_if<Entry::notice>(&entry)) {
      if (std::holds_alternative<domain::ProductNoticeCase::stoppedByUser>(notice->notice)) isStopped = true;
    } else {
      isAnswered = true;
    }
  }
}

std::optional<domain::TranscriptEntry> TurnStop::stop(std::optional<qv::Timestamp> at,
                                                      const domain::EntryID& fallback) {
  if (isStopped) return std::nullopt;
  isStopped = true;
  const domain::ProductNotice notice = domain::ProductNoticeCase::stoppedByUser{};
  if (!prompt) return Entry::notice{fallback, notice, at.value_or(qv::Timestamp::min())};
  const qv::Timestamp time = at ? std::max(*at, prompt->at) : prompt->at + std::chrono::milliseconds(1);
  return Entry::notice{derivedEntryID(prompt->id), notice, time};
}

}  // namespace qv::ai
