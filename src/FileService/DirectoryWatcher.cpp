// inotify watches with a leading and trailing throttle.
#include "FileService/DirectoryWatcher.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <asio/bind_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <cerrno>
#include <string>

#include "platform/posix/SystemCalls.h"

namespace qv::files {

namespace posix = platform::posix;

ChangeThrottle::Decision ChangeThrottle::decide(Clock::time_point now) {
  if (trailingScheduled_) return {};
  if (!lastEmitted_ || now - *lastEmitted_ >= interval_) {
    lastEmitted_ = now;
    return {Decision::Kind::tickNow, {}};
  }
  trailingScheduled_ = true;
  return {Decision::Kind::scheduleTrailing, interval_ - (now - *lastEmitted_)};
}

void ChangeThrottle::trailingFired(Clock::time_point now) {
  trailingScheduled_ = false;
  lastEmitted_ = now;
}

// One running watch: its inotify descriptor, its trailing timer and its throttle, all on one strand.
struct DirectoryWatcher::Watch : std::enable_shared_from_this<Watch> {
  Watch(const concurrency::Executor& executor, ChangeThrottle::Clock::duration interval, Now now,
        Ticks::Continuation continuation)
      : strand(asio::make_strand(executor)),
        events(strand),
        timer(strand),
        throttle(interval),
        now(std::move(now)),
        continuation(std::move(continuation)) {}

  asio::strand<concurrency::Executor> strand;
  asio::posix::stream_descriptor events;
  asio::steady_timer timer;
  ChangeThrottle throttle;
  Now now;
  Ticks::Continuation continuation;
  bool ended = false;

  void awaitEvents() {
    events.async_wait(asio::posix::stream_descriptor::wait_read, [self = shared_from_this()](std::error_code error) {
      if (error || self->ended) return;
      self->readEvents();
    });
  }

  void readEvents() {
    alignas(struct inotify_event) std::uint8_t buffer[8192];
    bool changed = false;
    for (;;) {
      auto count = posix::read(events.native_handle(), buffer);
      if (!count) {
        if (count.error().code == EAGAIN) break;
        return end();
      }
      if (*count == 0) break;
      for (std::size_t offset = 0; offset < *count;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
        // The folder itself is gone, or its file system: the watch ends without a tick.
        if ((event->mask & (IN_DELETE_SELF | IN_UNMOUNT | IN_IGNORED)) != 0) return end();
        changed = true;
        offset += sizeof(struct inotify_event) + event->len;
      }
    }
    if (changed) onChange();
    awaitEvents();
  }

  void onChange() {
    const auto decision = throttle.decide(now());
    if (decision.kind == ChangeThrottle::Decision::Kind::tickNow) {
      continuation.yield(DirectoryTick{});
    } else if (decision.kind == ChangeThrottle::Decision::Kind::scheduleTrailing) {
      timer.expires_after(decision.delay);
      timer.async_wait([self = shared_from_this()](std::error_code error) {
        if (error || self->ended) return;
        self->throttle.trailingFired(self->now());
        self->continuation.yield(DirectoryTick{});
      });
    }
  }

  // On the strand: stops everything and ends the stream (a no-op the second time).
  void end() {
    if (ended) return;
    ended = true;
    timer.cancel();
    std::error_code ignored;
    events.close(ignored);
    continuation.finish();
  }
};

std::shared_ptr<DirectoryWatcher> DirectoryWatcher::make(const concurrency::Executor& executor,
                                                         ChangeThrottle::Clock::duration interval, Now now) {
  if (!now) now = [] { return ChangeThrottle::Clock::now(); };
  return std::make_shared<DirectoryWatcher>(executor, interval, std::move(now));
}

DirectoryWatcher::Ticks DirectoryWatcher::watch(const FileLocation& folder) {
  auto [stream, continuation] = Ticks::makeStream(concurrency::BufferingPolicy::bufferingNewest(1));
  auto opened = folder.open(O_PATH | O_DIRECTORY);
  const int events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  posix::UniqueFd descriptor(events);
  // The watch is added through the open folder's own descriptor, so it is the folder that was
  // reached beneath the root, whatever its path points to by now.
  const std::string path = opened ? "/proc/self/fd/" + std::to_string(opened->get()) : std::string();
  if (!opened || !descriptor ||
      ::inotify_add_watch(descriptor.get(), path.c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF | IN_DELETE_SELF |
                              IN_ONLYDIR) < 0) {
    continuation.finish();
    return std::move(stream);
  }

  auto watch = std::make_shared<Watch>(executor_, interval_, now_, continuation);
  watch->events.assign(descriptor.release());
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = nextID_++;
    watches_.emplace(id, watch);
  }
  std::weak_ptr<DirectoryWatcher> weakWatcher = weak_from_this();
  std::weak_ptr<Watch> weakWatch = watch;
  continuation.onTermination([weakWatcher, weakWatch, id](concurrency::StreamTermination) {
    if (auto watch = weakWatch.lock()) asio::post(watch->strand, [watch] { watch->end(); });
    if (auto watcher = weakWatcher.lock()) watcher->forget(id);
  });
  asio::post(watch->strand, [watch] { watch->awaitEvents(); });
  return std::move(stream);
}

void DirectoryWatcher::forget(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  watches_.erase(id);
}

std::size_t DirectoryWatcher::activeCount() const {
  std::lock_guard lock(mutex_);
  return watches_.size();
}

}  // namespace qv::files
