// A session's numbered output: the newest part in memory, older chunks in spill segment files, the
// oldest dropped past the total limit, with a note that something was dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "TerminalService/ScrollbackSpill.h"
#include "core/Bytes.h"

namespace qv::terminal {

class ScrollbackBuffer {
 public:
  struct Chunk {
    std::uint64_t sequence = 0;
    Bytes bytes;
    friend bool operator==(const Chunk&, const Chunk&) = default;
  };
  struct SpilledReplay {
    std::vector<SpilledChunk> entries;
    std::shared_ptr<ScrollbackSpill::Snapshot> snapshot;
  };
  struct MemoryReplay {
    std::vector<Chunk> chunks;
    bool truncated = false;
  };
  struct Replay {
    std::optional<SpilledReplay> spilled;
    std::vector<Chunk> memory;
    bool truncated = false;
  };

  static constexpr std::int64_t defaultMemoryBytes = 2097152;
  static constexpr std::int64_t replayBytes = 131072;
  static constexpr std::int64_t replayBlockBytes = 32768;

  // `limit` and the effective memory limit must be positive. The spill is kept only when the memory
  // limit is below `limit`; without one everything stays in memory.
  ScrollbackBuffer(std::int64_t limit, std::optional<std::int64_t> memoryLimit = std::nullopt,
                   std::unique_ptr<ScrollbackSpill> spill = nullptr,
                   std::optional<std::int64_t> segmentBytes = std::nullopt);
  ScrollbackBuffer(const ScrollbackBuffer&) = delete;
  ScrollbackBuffer& operator=(const ScrollbackBuffer&) = delete;
  // Discards the spill files.
  ~ScrollbackBuffer();

  void append(std::uint64_t sequence, Bytes bytes);
  MemoryReplay memoryReplay(std::optional<std::uint64_t> after, std::optional<std::int64_t> lastBytes) const;
  Replay replay(std::optional<std::uint64_t> after, std::optional<std::int64_t> lastBytes) const;
  // Forgets all spilled output and gives up the spill; the buffer keeps only its memory limit.
  void dropSpill();
  // Marks output lost before what the buffer holds (a holder that dropped output).
  void markDropped() { hasDropped_ = true; }

  std::int64_t limit() const { return limit_; }
  std::int64_t memoryLimit() const { return memoryLimit_; }
  std::int64_t segmentBytes() const { return segmentBytes_; }
  ScrollbackSpill* spill() const { return spill_.get(); }
  const std::vector<Chunk>& chunks() const { return chunks_; }
  bool hasDropped() const { return hasDropped_; }
  std::int64_t memoryBytes() const { return memoryBytes_; }
  std::int64_t spilledBytes() const { return spilledBytes_; }
  std::int64_t liveSpilledCount() const { return static_cast<std::int64_t>(spilled_.size()) - spilledHead_; }
  std::int64_t totalBytes() const { return memoryBytes_ + spilledBytes_; }
  std::optional<std::uint64_t> newestSequence() const;
  std::optional<std::uint64_t> oldestSequence() const;
  std::int64_t chunkCount() const { return static_cast<std::int64_t>(chunks_.size()) + liveSpilledCount(); }

  static std::int64_t byteCount(const std::optional<SpilledReplay>& spilled, const std::vector<Chunk>& memory);
  static std::vector<Chunk> coalesce(std::vector<Chunk> chunks, std::int64_t maxBytes = replayBlockBytes);

 private:
  void enforceLimit();
  void dropOldestSpilled();
  void spillOverflow();
  std::size_t memoryStart(std::int64_t lastBytes) const;
  std::optional<SpilledReplay> spilledPart(std::vector<SpilledChunk> entries) const;

  std::int64_t limit_;
  std::int64_t memoryLimit_;
  std::int64_t segmentBytes_;
  std::unique_ptr<ScrollbackSpill> spill_;
  std::vector<Chunk> chunks_;
  std::int64_t memoryBytes_ = 0;
  std::vector<SpilledChunk> spilled_;
  std::int64_t spilledHead_ = 0;
  std::int64_t spilledBytes_ = 0;
  std::int64_t segment_ = 0;
  std::int64_t segmentOffset_ = 0;
  bool hasDropped_ = false;
};

}  // namespace qv::terminal
