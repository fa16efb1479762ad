// The backlog cursor and the packing of opening history.
#include "TerminalService/BacklogReplay.h"

namespace qv::terminal {

using domain::TerminalOutputChunk;
using domain::TerminalStreamElement;
namespace Element = domain::TerminalStreamElementCase;

BacklogReplay BacklogReplay::make(domain::TerminalSessionID session, const ScrollbackBuffer& buffer,
                                  std::optional<std::uint64_t> after, std::optional<domain::SecretPrompt> prompt) {
  auto replay = buffer.replay(after, ScrollbackBuffer::replayBytes);
  BacklogReplay result;
  result.session = session;
  result.spilled = std::move(replay.spilled);
  result.memory = ScrollbackBuffer::coalesce(std::move(replay.memory), ScrollbackBuffer::replayBlockBytes);
  if (prompt) result.trailing.push_back(Element::secretPrompt{std::move(prompt)});
  result.truncationPending = replay.truncated;
  result.throughSequence = buffer.newestSequence();
  return result;
}

concurrency::Async<std::optional<TerminalStreamElement>> BacklogReplay::next() {
  while (spilled && spilledIndex < spilledCount()) {
    std::vector<SpilledChunk> block;
    std::int64_t taken = 0;
    while (spilledIndex < spilledCount() && (block.empty() || taken < blockBytes)) {
      const auto& entry = spilled->entries[static_cast<std::size_t>(spilledIndex++)];
      taken += entry.length;
      block.push_back(entry);
    }
    const std::uint64_t sequence = block.back().sequence;
    auto snapshot = spilled->snapshot;
    auto bytes = co_await snapshot->read(std::move(block));
    if (!bytes) {
      truncationPending = true;
      continue;
    }
    TerminalOutputChunk chunk{session, sequence, std::move(*bytes), std::exchange(truncationPending, false), false};
    co_return TerminalStreamElement{Element::output{std::move(chunk)}};
  }
  co_return nextBuffered();
}

std::optional<TerminalStreamElement> BacklogReplay::nextBuffered() {
  if (memoryIndex < static_cast<std::int64_t>(memory.size())) {
    const auto& block = memory[static_cast<std::size_t>(memoryIndex++)];
    return Element::output{
        TerminalOutputChunk{session, block.sequence, block.bytes, std::exchange(truncationPending, false), false}};
  }
  if (trailingIndex < static_cast<std::int64_t>(trailing.size())) {
    return trailing[static_cast<std::size_t>(trailingIndex++)];
  }
  return std::nullopt;
}

std::vector<TerminalOutputChunk> openingHistoryChunks(const std::vector<ScrollbackBuffer::Chunk>& pieces,
                                                      domain::TerminalSessionID session, bool truncated) {
  constexpr std::size_t mergeLimit = 32768;
  std::vector<TerminalOutputChunk> chunks;
  TerminalOutputChunk accumulator{session, 0, {}, false, true};
  const auto emit = [&] {
    accumulator.truncatedBefore = chunks.empty() && truncated;
    chunks.push_back(std::exchange(accumulator, TerminalOutputChunk{session, 0, {}, false, true}));
  };
  for (const auto& piece : pieces) {
    if (!accumulator.bytes.empty() && accumulator.bytes.size() + piece.bytes.size() > mergeLimit) emit();
    accumulator.bytes.data.insert(accumulator.bytes.data.end(), piece.bytes.begin(), piece.bytes.end());
    accumulator.sequence = piece.sequence;
  }
  if (!accumulator.bytes.empty()) emit();
  return chunks;
}

}  // namespace qv::terminal
