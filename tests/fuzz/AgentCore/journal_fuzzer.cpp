// Feeds arbitrary text to the journals' readers: the activity file reader, the day-file line reader and
// the request peeks. Nothing may crash, and what reads must write back to text that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "AgentCore/journal/AccessSubjects.h"
#include "AgentCore/journal/ActivityJournal.h"
#include "core/Coder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  using namespace qv::agent;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto reading = FileActivityJournalStorage::read(text);
  for (const auto& entry : reading.stored.entries)
    if (entry.sequence > reading.stored.highestSequence) std::abort();
  if (auto written = encodeText(reading.stored.entries, CodingContext::seconds())) {
    const auto again = FileActivityJournalStorage::read(*written);
    if (again.isDamaged || again.stored.entries != reading.stored.entries) std::abort();
  }

  if (auto record = decodeText<AccessRecord>(text, CodingContext::seconds())) {
    if (record->subject && record->subject->isEmpty()) std::abort();
    if (auto line = encodeText(*record, CodingContext::seconds())) {
      auto reread = decodeText<AccessRecord>(*line, CodingContext::seconds());
      if (!reread || reread->sequence != record->sequence || reread->outcome != record->outcome ||
          reread->subject != record->subject)
        std::abort();
    }
  }

  const std::span<const std::uint8_t> payload(data, size);
  for (auto type : {MessageType::renameItem, MessageType::deleteItem, MessageType::duplicateItem}) {
    (void)AccessSubjects::file(PeekedRequest{type, payload, false}, payload);
  }
  (void)AccessSubjects::search(PeekedRequest{MessageType::search, payload, false});
  AccessReferences references(4);
  (void)AccessSubjects::transfer(PeekedRequest{MessageType::startUpload, payload, false}, payload, references);
  (void)AccessSubjects::terminal(PeekedRequest{MessageType::runCommand, payload, false});
  for (auto type : {MessageType::openTerminal, MessageType::listTerminalSessions}) {
    (void)AccessSubjects::announcedTerminalSessions(payload, type);
  }
  return 0;
}
