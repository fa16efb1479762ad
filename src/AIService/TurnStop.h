// The turn bookkeeping of a conversation record reader: which user message opened the turn, whether the
// tool has answered it, and the one stopped-by-user notice an interrupted turn gets, with a stable id.
#pragma once

#include <optional>
#include <vector>

#include "core/Time.h"
#include "domain/Identifiers.h"
#include "domain/TranscriptEntry.h"

namespace qv::ai {

// The id's 16 bytes with byte 0 exclusive-or 0x5A and byte 1 exclusive-or 0xC3; applied twice it gives
// back the id it started from.
domain::EntryID derivedEntryID(const domain::EntryID& id);

struct TurnStop {
  struct Prompt {
    domain::EntryID id;
    qv::Timestamp at;
    friend bool operator==(const Prompt&, const Prompt&) = default;
  };

  std::optional<Prompt> prompt;
  bool isAnswered = false;
  bool isStopped = false;
  // The prompt is a slash command.
  bool isCommand = false;

  void note(const std::vector<domain::TranscriptEntry>& entries);
  // The notice for the current turn, once per turn. `fallback` is the notice's id while no prompt was seen.
  std::optional<domain::TranscriptEntry> stop(std::optional<qv::Timestamp> at, const domain::EntryID& fallback);

  friend bool operator==(const TurnStop&, const TurnStop&) = default;
};

}  // namespace qv::ai
