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
#include <set>
#include <string>
#include <vector>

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

// One running watch: its trailing timer and its throttle on one strand. Its events come from the
// watcher's one inotify instance.
struct DirectoryWatcher::Watch : std::enable_shared_from_this<Watch> {
  Watch(const concurrency::Executor& executor, ChangeThrottle::Clock::duration interval, Now now,
        Ticks::Continuation continuation)
      : strand(asio::make_strand(executor)),
        timer(strand),
        throttle(interval),
        now(std::move(now)),
        continuation(std::move(continuation)) {}

  asio::strand<concurrency::Executor> strand;
  asio::steady_timer timer;
  ChangeThrottle throttle;
  Now now;
  Ticks::Continuation continuation;
  std::weak_ptr<Inotify> inotify;
  int folder = -1;
  bool ended = false;

  void onChange() {
    if (ended) return;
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
  void end();
};

// The agent's one inotify instance (a user may hold only 128): every watched folder is one watch
// descriptor in it, shared by the watches of that folder and removed with the last of them.
struct DirectoryWatcher::Inotify : std::enable_shared_from_this<Inotify> {
  Inotify(const concurrency::Executor& executor, posix::UniqueFd descriptor)
      : strand(asio::make_strand(executor)), events(strand) {
    events.assign(descriptor.release());
  }

  asio::strand<concurrency::Executor> strand;
  asio::posix::stream_descriptor events;
  std::mutex mutex;
  std::map<int, std::vector<std::weak_ptr<Watch>>> folders;

  // The folder's watch descriptor with `watch` listening to it; -1 when it cannot be watched.
  int add(const std::string& path, const std::shared_ptr<Watch>& watch) {
    std::lock_guard lock(mutex);
    const int folder = ::inotify_add_watch(
        events.native_handle(), path.c_str(),
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR);
    if (folder >= 0) folders[folder].push_back(watch);
    return folder;
  }

  void remove(int folder, const Watch* watch) {
    std::lock_guard lock(mutex);
    auto found = folders.find(folder);
    if (found == folders.end()) return;
    std::erase_if(found->second, [watch](const std::weak_ptr<Watch>& held) {
      auto locked = held.lock();
      return !locked || locked.get() == watch;
    });
    if (!found->second.empty()) return;
    folders.erase(found);
    (void)::inotify_rm_watch(events.native_handle(), folder);
  }

  void awaitEvents() {
    events.async_wait(asio::posix::stream_descriptor::wait_read,
                      [self = shared_from_this()](std::error_code error) {
                        if (error) return;
                        self->readEvents();
                      });
  }

  void readEvents() {
    alignas(struct inotify_event) std::uint8_t buffer[8192];
    std::set<int> changed;
    std::set<int> gone;
    bool overflowed = false;
    for (;;) {
      auto count = posix::read(events.native_handle(), buffer);
      if (!count) {
        if (count.error().code == EAGAIN) break;
        return;
      }
      if (*count == 0) break;
      for (std::size_t offset = 0; offset < *count;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
        if ((event->mask & IN_Q_OVERFLOW) != 0) {
          // Lost events could have said anything: every watched folder ticks.
          overflowed = true;
        } else if ((event->mask & (IN_DELETE_SELF | IN_UNMOUNT | IN_IGNORED)) != 0) {
          // The folder itself is gone, or its file system: its watches end without a tick.
          gone.insert(event->wd);
        } else {
          changed.insert(event->wd);
        }
        offset += sizeof(struct inotify_event) + event->len;
      }
    }
    std::vector<std::shared_ptr<Watch>> toTick;
    std::vector<std::shared_ptr<Watch>> toEnd;
    {
      std::lock_guard lock(mutex);
      for (auto& [folder, watches] : folders) {
        const bool ends = gone.contains(folder);
        if (!ends && !overflowed && !changed.contains(folder)) continue;
        for (const auto& held : watches)
          if (auto watch = held.lock()) (ends ? toEnd : toTick).push_back(std::move(watch));
      }
      for (const int folder : gone) folders.erase(folder);
    }
    for (auto& watch : toTick) asio::post(watch->strand, [watch] { watch->onChange(); });
    for (auto& watch : toEnd) asio::post(watch->strand, [watch] { watch->end(); });
    awaitEvents();
  }
};

void DirectoryWatcher::Watch::end() {
  if (ended) return;
  ended = true;
  timer.cancel();
  continuation.finish();
  if (auto shared = inotify.lock()) shared->remove(folder, this);
}

std::shared_ptr<DirectoryWatcher> DirectoryWatcher::make(const concurrency::Executor& executor,
                                                         ChangeThrottle::Clock::duration interval, Now now) {
  if (!now) now = [] { return ChangeThrottle::Clock::now(); };
  return std::make_shared<DirectoryWatcher>(executor, interval, std::move(now));
}

std::shared_ptr<DirectoryWatcher::Inotify> DirectoryWatcher::inotify() {
  std::lock_guard lock(mutex_);
  if (inotify_) return inotify_;
  posix::UniqueFd descriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!descriptor) return nullptr;
  inotify_ = std::make_shared<Inotify>(executor_, std::move(descriptor));
  asio::post(inotify_->strand, [shared = inotify_] { shared->awaitEvents(); });
  return inotify_;
}

DirectoryWatcher::~DirectoryWatcher() {
  if (!inotify_) return;
  // The reader holds the instance while it waits; closing it ends the wait.
  asio::post(inotify_->strand, [shared = inotify_] {
    std::error_code ignored;
    shared->events.close(ignored);
  });
}

DirectoryWatcher::Ticks DirectoryWatcher::watch(const FileLocation& folder) {
  auto [stream, continuation] = Ticks::makeStream(concurrency::BufferingPolicy::bufferingNewest(1));
  auto opened = folder.open(O_PATH | O_DIRECTORY);
  auto shared = opened ? inotify() : nullptr;
  if (!shared) {
    continuation.finish();
    return std::move(stream);
  }
  auto watch = std::make_shared<Watch>(executor_, interval_, now_, continuation);
  watch->inotify = shared;
  // The watch is added through the open folder's own descriptor, so it is the folder that was
  // reached beneath the root, whatever its path points to by now.
  watch->folder = shared->add("/proc/self/fd/" + std::to_string(opened->get()), watch);
  if (watch->folder < 0) {
    continuation.finish();
    return std::move(stream);
  }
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
