// One subscriber's cursor over the backlog taken when it subscribed: spilled blocks read back from
// disk, then memory blocks, then trailing elements such as a pending secret prompt.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Concurrency/Async.h"
#include "TerminalService/ScrollbackBuffer.h"
#include "domain/ResourceTerminal.h"

namespace qv::terminal {

struct BacklogReplay {
  domain::TerminalSessionID session;
  std::optional<ScrollbackBuffer::SpilledReplay> spilled;
  std::int64_t spilledIndex = 0;
  std::vector<ScrollbackBuffer::Chunk> memory;
  std::int64_t memoryIndex = 0;
  std::vector<domain::TerminalStreamElement> trailing;
  std::int64_t trailingIndex = 0;
  bool truncationPending = false;
  std::int64_t blockBytes = ScrollbackBuffer::replayBlockBytes;
  // The newest chunk the buffer held when the replay was taken: live output up to it is covered.
  std::optional<std::uint64_t> throughSequence;

  // The backlog of a subscriber that last saw `after` (none: a new subscriber).
  static BacklogReplay make(domain::TerminalSessionID session, const ScrollbackBuffer& buffer,
                            std::optional<std::uint64_t> after, std::optional<domain::SecretPrompt> prompt);

  std::int64_t spilledCount() const { return spilled ? static_cast<std::int64_t>(spilled->entries.size()) : 0; }
  // Suspends only while a spilled block is read.
  concurrency::Async<std::optional<domain::TerminalStreamElement>> next();
  std::optional<domain::TerminalStreamElement> nextBuffered();
};

// History behind an opening keyframe: pieces joined into chunks of at most 32 KiB (a larger piece stays
// whole), each marked as history; only the first carries `truncated`.
std::vector<domain::TerminalOutputChunk> openingHistoryChunks(const std::vector<ScrollbackBuffer::Chunk>& pieces,
                                                              domain::TerminalSessionID session, bool truncated);

}  // namespace qv::terminal
