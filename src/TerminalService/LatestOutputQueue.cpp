// The latest-output queue's operations; sequence numbers compare as unsigned 64-bit values.
#include "TerminalService/LatestOutputQueue.h"

#include <algorithm>

namespace qv::terminal {

using domain::TerminalOutputChunk;
using domain::TerminalStreamElement;
namespace Element = domain::TerminalStreamElementCase;

namespace {

std::int64_t byteCount(const TerminalOutputChunk& chunk) {
  return static_cast<std::int64_t>(chunk.bytes.size());
}

}  // namespace

void LatestOutputQueue::append(TerminalStreamElement element) {
  if (const auto* chunk = domain::chunk(element)) {
    if (keyframeSequence && *keyframeSequence >= chunk->sequence) return;
    outputBytes += byteCount(*chunk);
    if (chunk->truncatedBefore) truncationPending = true;
  }
  elements.push_back(std::move(element));
  // Prompts and link requests count against the bound too, so a program that keeps asking cannot grow
  // the queue of a subscriber that does not pull; they go only once no output is left to drop.
  const auto isOutput = [](const TerminalStreamElement& queued) { return domain::chunk(queued) != nullptr; };
  std::int64_t others = std::count_if(elements.begin() + head, elements.end(), [&](const auto& queued) { return !isOutput(queued); });
  while (outputBytes + others * otherElementBytes > capacityBytes) {
    auto oldest = std::find_if(elements.begin() + head, elements.end(), isOutput);
    if (oldest != elements.end()) {
      outputBytes -= byteCount(*domain::chunk(*oldest));
    } else {
      oldest = elements.begin() + head;
      if (oldest == elements.end()) break;
      --others;
    }
    elements.erase(oldest);
    truncationPending = true;
  }
}

std::optional<LatestOutputQueue::Taken> LatestOutputQueue::take(std::int64_t maxBytes, bool dropToTail) {
  if (isEmpty()) return std::nullopt;
  bool skipped = false;
  if (dropToTail && maxBytes < outputBytes) {
    truncateToTail(std::min(maxBytes, tailBytes));
    skipped = true;
    if (isEmpty()) return std::nullopt;
  }
  TerminalStreamElement first = std::move(elements[static_cast<std::size_t>(head)]);
  ++head;
  const auto* firstChunk = domain::chunk(first);
  if (!firstChunk) {
    compact();
    return Taken{std::move(first), skipped};
  }
  TerminalOutputChunk joined{firstChunk->session, firstChunk->sequence, firstChunk->bytes, false, false};
  while (!isEmpty()) {
    const auto* next = domain::chunk(elements[static_cast<std::size_t>(head)]);
    if (!next || static_cast<std::int64_t>(joined.bytes.size()) + byteCount(*next) > maxBytes) break;
    joined.bytes.data.insert(joined.bytes.data.end(), next->bytes.begin(), next->bytes.end());
    joined.sequence = next->sequence;
    ++head;
  }
  outputBytes -= static_cast<std::int64_t>(joined.bytes.size());
  compact();
  joined.truncatedBefore = truncationPending;
  truncationPending = false;
  return Taken{Element::output{std::move(joined)}, skipped};
}

void LatestOutputQueue::truncateToTail(std::int64_t budget) {
  std::vector<TerminalStreamElement> kept;
  std::int64_t total = 0;
  bool exhausted = false;
  for (auto index = static_cast<std::int64_t>(elements.size()) - 1; index >= head; --index) {
    auto& element = elements[static_cast<std::size_t>(index)];
    const auto* chunk = domain::chunk(element);
    if (!chunk) {
      kept.push_back(std::move(element));
      continue;
    }
    if (exhausted) continue;
    if (budget - total >= byteCount(*chunk)) {
      total += byteCount(*chunk);
      kept.push_back(std::move(element));
      continue;
    }
    const std::int64_t room = budget - total;
    if (room >= 1) {
      auto begin = chunk->bytes.end() - room;
      if (auto lineFeed = std::find(begin, chunk->bytes.end(), std::uint8_t{10}); lineFeed != chunk->bytes.end()) {
        begin = lineFeed + 1;
      }
      if (begin != chunk->bytes.end()) {
        TerminalOutputChunk piece{chunk->session, chunk->sequence,
                                  qv::Bytes(std::span(begin, chunk->bytes.end())), false, false};
        total += byteCount(piece);
        kept.push_back(Element::output{std::move(piece)});
      }
    }
    exhausted = true;
  }
  std::reverse(kept.begin(), kept.end());
  elements = std::move(kept);
  head = 0;
  outputBytes = total;
  truncationPending = true;
}

namespace {

// Keeps what follows `sequence` and every non-output element; reports whether output was dropped.
bool keepAfter(std::vector<TerminalStreamElement>& elements, std::int64_t head, std::uint64_t sequence,
               std::vector<TerminalStreamElement>& kept, std::int64_t& bytes) {
  bool dropped = false;
  bytes = 0;
  for (auto index = static_cast<std::size_t>(head); index < elements.size(); ++index) {
    const auto* chunk = domain::chunk(elements[index]);
    if (chunk && chunk->sequence <= sequence) {
      dropped = true;
      continue;
    }
    if (chunk) bytes += static_cast<std::int64_t>(chunk->bytes.size());
    kept.push_back(elements[index]);
  }
  return dropped;
}

}  // namespace

void LatestOutputQueue::applyKeyframe(std::uint64_t sequence) {
  std::vector<TerminalStreamElement> kept;
  std::int64_t bytes = 0;
  keepAfter(elements, head, sequence, kept, bytes);
  elements = std::move(kept);
  head = 0;
  outputBytes = bytes;
  truncationPending = false;
  keyframeSequence = sequence;
}

void LatestOutputQueue::discard(std::uint64_t through) {
  std::vector<TerminalStreamElement> kept;
  std::int64_t bytes = 0;
  if (!keepAfter(elements, head, through, kept, bytes)) return;
  elements = std::move(kept);
  head = 0;
  outputBytes = bytes;
  truncationPending = true;
}

void LatestOutputQueue::compact() {
  const auto count = static_cast<std::int64_t>(elements.size());
  if (head >= count) {
    elements.clear();
    head = 0;
  } else if (head >= 64 && head * 2 >= count) {
    elements.erase(elements.begin(), elements.begin() + head);
    head = 0;
  }
}

void LatestOutputQueue::pushFront(TerminalStreamElement element) {
  if (const auto* chunk = domain::chunk(element)) outputBytes += byteCount(*chunk);
  elements.insert(elements.begin() + head, std::move(element));
}

}  // namespace qv::terminal
