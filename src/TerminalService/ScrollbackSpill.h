// The older part of a session's scrollback in numbered segment files, written, removed and read back on a
// serial queue of its own, with back-pressure when writes fall behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "Concurrency/Async.h"
#include "core/Bytes.h"
#include "platform/posix/UniqueFd.h"

namespace qv::terminal {

namespace detail {
class SerialQueue;
}

// Where one spilled chunk's bytes lie.
struct SpilledChunk {
  std::uint64_t sequence = 0;
  std::int64_t segment = 0;
  std::int64_t offset = 0;
  std::int64_t length = 0;
  friend bool operator==(const SpilledChunk&, const SpilledChunk&) = default;
};

class ScrollbackSpill {
 public:
  static constexpr std::int64_t defaultPendingLimit = 8388608;

  // Reads spilled entries through duplicates of the segment descriptors taken when it was made, so a
  // segment removed later stays readable through it.
  class Snapshot : public std::enable_shared_from_this<Snapshot> {
   public:
    ~Snapshot();
    // The entries' bytes joined, or none when any of them cannot be read; empty for no entries.
    concurrency::Async<std::optional<Bytes>> read(std::vector<SpilledChunk> entries) const;

    struct Segment {
      platform::posix::UniqueFd descriptor;
      std::int64_t valid = 0;
    };
    std::map<std::int64_t, Segment> descriptors;
    std::shared_ptr<detail::SerialQueue> queue;
    // Blocking read on the queue's thread.
    std::optional<Bytes> readNow(std::span<const SpilledChunk> entries) const;
  };

  ScrollbackSpill(std::filesystem::path directory, std::string name, std::int64_t pendingLimit = defaultPendingLimit);
  ScrollbackSpill(const ScrollbackSpill&) = delete;
  ScrollbackSpill& operator=(const ScrollbackSpill&) = delete;
  ~ScrollbackSpill();

  void write(Bytes bytes, std::int64_t segment);
  bool isCongested() const;
  std::int64_t pendingLimit() const { return pendingLimit_; }
  std::int64_t pendingBytes() const;
  concurrency::Async<void> drained();
  void remove(std::int64_t segment);
  void discard();
  std::shared_ptr<Snapshot> snapshot(const std::set<std::int64_t>& segments);
  // Blocks until every job queued so far has run.
  void sync();

  std::filesystem::path segmentPath(std::int64_t segment) const;

  // Deletes every item of `folder` but the one named like `keeping`; answers how many went.
  static std::int64_t removeStale(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& keeping);

  struct Files;

 private:
  // Bytes handed to write() and not yet on disk, and the tasks waiting for them to drain; shared with
  // the queued write jobs, which may finish after the spill is gone.
  struct Pending {
    std::mutex mutex;
    std::int64_t bytes = 0;
    std::int64_t limit = 0;
    std::vector<std::pair<concurrency::Executor, concurrency::Waiter<void>>> waiters;
    void finishWrite(std::int64_t count);
  };

  std::filesystem::path directory_;
  std::string name_;
  std::int64_t pendingLimit_;
  std::shared_ptr<Files> files_;
  std::shared_ptr<detail::SerialQueue> queue_;
  std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
};

}  // namespace qv::terminal
