// Segment files: append-only writes with a valid length, whole-segment removal, snapshot reads.
#include "TerminalService/ScrollbackSpill.h"

#include <fcntl.h>

#include "TerminalService/detail/SerialQueue.h"
#include "platform/posix/SystemCalls.h"

namespace qv::terminal {

namespace fs = std::filesystem;
namespace posix = platform::posix;

struct ScrollbackSpill::Files {
  fs::path directory;
  std::string name;
  struct Open {
    posix::UniqueFd descriptor;
    std::int64_t valid = 0;
  };
  std::map<std::int64_t, Open> open;
  std::set<std::int64_t> failed;
  bool directoryReady = false;

  fs::path path(std::int64_t segment) const { return directory / (name + "-" + std::to_string(segment) + ".spill"); }

  void prepareDirectory() {
    directoryReady = true;
    std::error_code ignored;
    fs::create_directories(directory, ignored);
    (void)posix::chmod(directory, 0700);
  }

  Open* descriptor(std::int64_t segment) {
    if (auto found = open.find(segment); found != open.end()) return &found->second;
    if (!directoryReady) prepareDirectory();
    auto opened = posix::open(path(segment), O_RDWR | O_APPEND | O_CREAT | O_TRUNC, 0600);
    if (!opened) {
      failed.insert(segment);
      return nullptr;
    }
    return &open.emplace(segment, Open{std::move(*opened), 0}).first->second;
  }

  void write(const Bytes& bytes, std::int64_t segment) {
    if (failed.contains(segment)) return;
    Open* file = descriptor(segment);
    if (!file) return;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const auto written = posix::write(file->descriptor.get(), std::span(bytes.begin() + done, bytes.end()));
      if (!written || *written == 0) {
        failed.insert(segment);
        return;
      }
      done += *written;
    }
    file->valid += static_cast<std::int64_t>(bytes.size());
  }

  void remove(std::int64_t segment) {
    if (auto found = open.find(segment); found != open.end()) open.erase(found);
    failed.erase(segment);
    (void)posix::unlink(path(segment));
  }

  void removeAll() {
    while (!open.empty()) remove(open.begin()->first);
    while (!failed.empty()) remove(*failed.begin());
  }
};

namespace {

// The queue's thread starts with the first write: a session whose scrollback never leaves memory keeps
// none. Every caller is on its session's strand.
detail::SerialQueue& started(std::shared_ptr<detail::SerialQueue>& queue, const std::string& name) {
  if (!queue) queue = std::make_shared<detail::SerialQueue>("quorvantel.spill." + name.substr(0, 8));
  return *queue;
}

}  // namespace

ScrollbackSpill::ScrollbackSpill(fs::path directory, std::string name, std::int64_t pendingLimit)
    : directory_(std::move(directory)),
      name_(std::move(name)),
      pendingLimit_(pendingLimit),
      files_(std::make_shared<Files>(Files{directory_, name_, {}, {}, false})) {
  pending_->limit = pendingLimit;
}

ScrollbackSpill::~ScrollbackSpill() {
  // A task still waiting for the disk would stay parked forever; its session is going away anyway.
  std::vector<std::pair<concurrency::Executor, concurrency::Waiter<void>>> waiting;
  {
    std::lock_guard lock(pending_->mutex);
    waiting = std::exchange(pending_->waiters, {});
  }
  for (auto& [executor, waiter] : waiting) waiter.resume();
}

fs::path ScrollbackSpill::segmentPath(std::int64_t segment) const {
  return files_->path(segment);
}

void ScrollbackSpill::write(Bytes bytes, std::int64_t segment) {
  const auto count = static_cast<std::int64_t>(bytes.size());
  {
    std::lock_guard lock(pending_->mutex);
    pending_->bytes += count;
  }
  started(queue_, name_).post([files = files_, pending = pending_, bytes = std::move(bytes), segment, count] {
    files->write(bytes, segment);
    pending->finishWrite(count);
  });
}

void ScrollbackSpill::Pending::finishWrite(std::int64_t count) {
  std::vector<std::pair<concurrency::Executor, concurrency::Waiter<void>>> ready;
  {
    std::lock_guard lock(mutex);
    bytes -= count;
    if (bytes <= limit) ready = std::exchange(waiters, {});
  }
  for (auto& [executor, waiter] : ready) detail::resumeFromQueue(executor, std::move(waiter));
}

std::int64_t ScrollbackSpill::pendingBytes() const {
  std::lock_guard lock(pending_->mutex);
  return pending_->bytes;
}

bool ScrollbackSpill::isCongested() const {
  std::lock_guard lock(pending_->mutex);
  return pending_->bytes > pending_->limit;
}

concurrency::Async<void> ScrollbackSpill::drained() {
  if (!isCongested()) co_return;
  const auto executor = co_await asio::this_coro::executor;
  auto park = [pending = pending_, executor](concurrency::Waiter<void> waiter) {
    std::unique_lock lock(pending->mutex);
    if (pending->bytes <= pending->limit) {
      lock.unlock();
      waiter.resume();
      return;
    }
    pending->waiters.emplace_back(executor, std::move(waiter));
  };
  co_await concurrency::suspend<void>(executor, std::move(park));
}

// Without a queue nothing was ever written: there is no file to remove or write to wait for.
void ScrollbackSpill::remove(std::int64_t segment) {
  if (queue_) queue_->post([files = files_, segment] { files->remove(segment); });
}

void ScrollbackSpill::discard() {
  if (queue_) queue_->post([files = files_] { files->removeAll(); });
}

void ScrollbackSpill::sync() {
  if (queue_) queue_->sync();
}

std::shared_ptr<ScrollbackSpill::Snapshot> ScrollbackSpill::snapshot(const std::set<std::int64_t>& segments) {
  auto snapshot = std::make_shared<Snapshot>();
  started(queue_, name_);
  snapshot->queue = queue_;
  queue_->post([files = files_, snapshot, segments] {
    for (const std::int64_t segment : segments) {
      auto found = files->open.find(segment);
      if (found == files->open.end()) continue;
      auto duplicate = posix::duplicate(found->second.descriptor.get());
      if (!duplicate) continue;
      snapshot->descriptors.emplace(segment, Snapshot::Segment{std::move(*duplicate), found->second.valid});
    }
  });
  return snapshot;
}

ScrollbackSpill::Snapshot::~Snapshot() = default;

std::optional<Bytes> ScrollbackSpill::Snapshot::readNow(std::span<const SpilledChunk> entries) const {
  Bytes result;
  for (std::size_t index = 0; index < entries.size();) {
    const SpilledChunk& first = entries[index];
    std::int64_t length = first.length;
    std::size_t next = index + 1;
    while (next < entries.size() && entries[next].segment == first.segment &&
           entries[next].offset == entries[next - 1].offset + entries[next - 1].length) {
      length += entries[next].length;
      ++next;
    }
    auto found = descriptors.find(first.segment);
    if (found == descriptors.end() || found->second.valid < first.offset + length) return std::nullopt;
    const std::size_t start = result.size();
    result.data.resize(start + static_cast<std::size_t>(length));
    std::int64_t done = 0;
    while (done < length) {
      const auto count = posix::readAt(found->second.descriptor.get(),
                                       std::span(result.data.data() + start + done, static_cast<std::size_t>(length - done)),
                                       first.offset + done);
      if (!count || *count == 0) return std::nullopt;
      done += static_cast<std::int64_t>(*count);
    }
    index = next;
  }
  return result;
}

concurrency::Async<std::optional<Bytes>> ScrollbackSpill::Snapshot::read(std::vector<SpilledChunk> entries) const {
  if (entries.empty()) co_return Bytes{};
  const auto executor = co_await asio::this_coro::executor;
  auto self = shared_from_this();
  auto queueRead = [self, executor, entries = std::move(entries)](concurrency::Waiter<std::optional<Bytes>> waiter) mutable {
    self->queue->post([self, executor, entries = std::move(entries), waiter = std::move(waiter)]() mutable {
      auto bytes = self->readNow(entries);
      // The reader holds the snapshot until it has the bytes, so this worker never lets go of its own
      // queue last (it could not join itself, and would outlive whoever waits for it).
      self.reset();
      detail::resumeFromQueue(executor, std::move(waiter), std::move(bytes));
    });
  };
  auto bytes = co_await concurrency::suspend<std::optional<Bytes>>(executor, std::move(queueRead));
  co_return bytes;
}

std::int64_t ScrollbackSpill::removeStale(const fs::path& folder, const std::optional<fs::path>& keeping) {
  std::error_code error;
  fs::directory_iterator items(folder, error);
  if (error) return 0;
  std::string kept;
  if (keeping) {
    fs::path normal = keeping->lexically_normal();
    if (!normal.has_filename()) normal = normal.parent_path();
    kept = normal.filename().string();
  }
  std::int64_t removed = 0;
  for (const auto& item : items) {
    if (keeping && item.path().filename().string() == kept) continue;
    std::error_code failure;
    fs::remove_all(item.path(), failure);
    if (!failure) ++removed;
  }
  return removed;
}

}  // namespace qv::terminal
