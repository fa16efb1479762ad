// The scrollback's limits, spilling and replays.
#include "TerminalService/ScrollbackBuffer.h"

#include <algorithm>
#include <set>

#include "core/Error.h"

namespace qv::terminal {

ScrollbackBuffer::ScrollbackBuffer(std::int64_t limit, std::optional<std::int64_t> memoryLimit,
                                   std::unique_ptr<ScrollbackSpill> spill, std::optional<std::int64_t> segmentBytes)
    : limit_(limit) {
  QV_PRECONDITION(limit > 0);
  const std::int64_t memory = memoryLimit && *memoryLimit < limit ? *memoryLimit : limit;
  QV_PRECONDITION(memory > 0);
  if (memory < limit && spill) {
    spill_ = std::move(spill);
    memoryLimit_ = memory;
  } else {
    memoryLimit_ = limit;
  }
  segmentBytes_ = std::max<std::int64_t>(1, segmentBytes.value_or(std::max<std::int64_t>(65536, (limit - memory) / 8)));
}

ScrollbackBuffer::~ScrollbackBuffer() {
  if (spill_) spill_->discard();
}

void ScrollbackBuffer::append(std::uint64_t sequence, Bytes bytes) {
  if (static_cast<std::int64_t>(bytes.size()) > limit_) {
    bytes = Bytes(std::span(bytes.end() - limit_, bytes.end()));
    hasDropped_ = true;
  }
  memoryBytes_ += static_cast<std::int64_t>(bytes.size());
  chunks_.push_back(Chunk{sequence, std::move(bytes)});
  enforceLimit();
  spillOverflow();
}

void ScrollbackBuffer::enforceLimit() {
  std::size_t droppedChunks = 0;
  while (memoryBytes_ + spilledBytes_ > limit_) {
    if (liveSpilledCount() > 0) {
      dropOldestSpilled();
    } else if (chunks_.size() - droppedChunks > 1) {
      memoryBytes_ -= static_cast<std::int64_t>(chunks_[droppedChunks].bytes.size());
      ++droppedChunks;
      hasDropped_ = true;
    } else {
      break;
    }
  }
  chunks_.erase(chunks_.begin(), chunks_.begin() + static_cast<std::ptrdiff_t>(droppedChunks));
}

void ScrollbackBuffer::dropOldestSpilled() {
  const SpilledChunk entry = spilled_[static_cast<std::size_t>(spilledHead_)];
  ++spilledHead_;
  spilledBytes_ -= entry.length;
  hasDropped_ = true;
  const bool lastOfSegment = spilledHead_ == static_cast<std::int64_t>(spilled_.size()) ||
                             spilled_[static_cast<std::size_t>(spilledHead_)].segment != entry.segment;
  if (lastOfSegment) {
    if (spill_) spill_->remove(entry.segment);
    if (entry.segment == segment_) {
      ++segment_;
      segmentOffset_ = 0;
    }
  }
  if (spilledHead_ >= 1024 && spilledHead_ * 2 >= static_cast<std::int64_t>(spilled_.size())) {
    spilled_.erase(spilled_.begin(), spilled_.begin() + spilledHead_);
    spilledHead_ = 0;
  }
}

void ScrollbackBuffer::spillOverflow() {
  if (!spill_ || memoryBytes_ <= memoryLimit_) return;
  Bytes run;
  std::size_t moved = 0;
  while (memoryBytes_ > memoryLimit_ && moved + 1 < chunks_.size()) {
    Chunk& chunk = chunks_[moved];
    const auto length = static_cast<std::int64_t>(chunk.bytes.size());
    if (segmentOffset_ > 0 && segmentOffset_ + length > segmentBytes_) {
      if (!run.empty()) spill_->write(std::exchange(run, Bytes{}), segment_);
      ++segment_;
      segmentOffset_ = 0;
    }
    spilled_.push_back(SpilledChunk{chunk.sequence, segment_, segmentOffset_, length});
    run.data.insert(run.data.end(), chunk.bytes.begin(), chunk.bytes.end());
    segmentOffset_ += length;
    spilledBytes_ += length;
    memoryBytes_ -= length;
    ++moved;
  }
  if (!run.empty()) spill_->write(std::move(run), segment_);
  chunks_.erase(chunks_.begin(), chunks_.begin() + static_cast<std::ptrdiff_t>(moved));
}

std::size_t ScrollbackBuffer::memoryStart(std::int64_t lastBytes) const {
  if (lastBytes <= 0) return chunks_.size();
  std::int64_t sum = 0;
  std::size_t index = chunks_.size();
  while (index > 0 && sum < lastBytes) {
    --index;
    sum += static_cast<std::int64_t>(chunks_[index].bytes.size());
  }
  return index;
}

ScrollbackBuffer::MemoryReplay ScrollbackBuffer::memoryReplay(std::optional<std::uint64_t> after,
                                                              std::optional<std::int64_t> lastBytes) const {
  MemoryReplay result;
  if (after) {
    for (const auto& chunk : chunks_) {
      if (chunk.sequence > *after) result.chunks.push_back(chunk);
    }
    result.truncated = !result.chunks.empty() && result.chunks.front().sequence > *after + 1;
    return result;
  }
  const std::size_t start = lastBytes ? memoryStart(*lastBytes) : 0;
  result.chunks.assign(chunks_.begin() + static_cast<std::ptrdiff_t>(start), chunks_.end());
  result.truncated = hasDropped_ || start > 0 || liveSpilledCount() > 0;
  return result;
}

std::optional<ScrollbackBuffer::SpilledReplay> ScrollbackBuffer::spilledPart(std::vector<SpilledChunk> entries) const {
  if (!spill_ || entries.empty()) return std::nullopt;
  std::set<std::int64_t> segments;
  for (const auto& entry : entries) segments.insert(entry.segment);
  return SpilledReplay{std::move(entries), spill_->snapshot(segments)};
}

ScrollbackBuffer::Replay ScrollbackBuffer::replay(std::optional<std::uint64_t> after,
                                                  std::optional<std::int64_t> lastBytes) const {
  Replay result;
  const auto live = spilled_.begin() + spilledHead_;
  if (after) {
    std::vector<SpilledChunk> entries;
    for (auto entry = live; entry != spilled_.end(); ++entry) {
      if (entry->sequence > *after) entries.push_back(*entry);
    }
    for (const auto& chunk : chunks_) {
      if (chunk.sequence > *after) result.memory.push_back(chunk);
    }
    const std::optional<std::uint64_t> first = !entries.empty()        ? std::optional(entries.front().sequence)
                                               : !result.memory.empty() ? std::optional(result.memory.front().sequence)
                                                                        : std::nullopt;
    result.truncated = first && *first > *after + 1;
    result.spilled = spilledPart(std::move(entries));
    return result;
  }
  if (lastBytes) {
    const std::size_t start = memoryStart(*lastBytes);
    result.memory.assign(chunks_.begin() + static_cast<std::ptrdiff_t>(start), chunks_.end());
    auto firstAdded = spilled_.end();
    if (start == 0) {
      std::int64_t sum = memoryBytes_;
      while (sum < *lastBytes && firstAdded != live) {
        --firstAdded;
        sum += firstAdded->length;
      }
    }
    result.truncated = start > 0 || hasDropped_ || firstAdded != live;
    result.spilled = spilledPart(std::vector<SpilledChunk>(firstAdded, spilled_.end()));
    return result;
  }
  result.memory = chunks_;
  result.truncated = hasDropped_;
  result.spilled = spilledPart(std::vector<SpilledChunk>(live, spilled_.end()));
  return result;
}

void ScrollbackBuffer::dropSpill() {
  if (!spill_) return;
  if (spilledBytes_ > 0) hasDropped_ = true;
  spilled_.clear();
  spilledHead_ = 0;
  spilledBytes_ = 0;
  spill_->discard();
  spill_.reset();
  limit_ = memoryLimit_;
  enforceLimit();
}

std::optional<std::uint64_t> ScrollbackBuffer::newestSequence() const {
  if (chunks_.empty()) return std::nullopt;
  return chunks_.back().sequence;
}

std::optional<std::uint64_t> ScrollbackBuffer::oldestSequence() const {
  if (liveSpilledCount() > 0) return spilled_[static_cast<std::size_t>(spilledHead_)].sequence;
  if (!chunks_.empty()) return chunks_.front().sequence;
  return std::nullopt;
}

std::int64_t ScrollbackBuffer::byteCount(const std::optional<SpilledReplay>& spilled, const std::vector<Chunk>& memory) {
  std::int64_t total = 0;
  if (spilled) {
    for (const auto& entry : spilled->entries) total += entry.length;
  }
  for (const auto& chunk : memory) total += static_cast<std::int64_t>(chunk.bytes.size());
  return total;
}

std::vector<ScrollbackBuffer::Chunk> ScrollbackBuffer::coalesce(std::vector<Chunk> chunks, std::int64_t maxBytes) {
  if (chunks.size() < 2) return chunks;
  std::vector<Chunk> blocks;
  Chunk block;
  for (auto& chunk : chunks) {
    block.bytes.data.insert(block.bytes.data.end(), chunk.bytes.begin(), chunk.bytes.end());
    block.sequence = chunk.sequence;
    if (static_cast<std::int64_t>(block.bytes.size()) >= maxBytes) blocks.push_back(std::exchange(block, Chunk{}));
  }
  if (!block.bytes.empty()) blocks.push_back(std::move(block));
  return blocks;
}

}  // namespace qv::terminal
